#!/usr/bin/env bash
# Runs fetch_bench of an existing build (it builds nothing): the selection opened through the real
# server at 100,000, 400,000 and 2,000,000 rows (BM_FetchLarge) beside its two baselines, Qt SQL
# into plain structs (BM_PlainStructs) and the lean row (BM_LeanRows), repetitions interleaved at
# random; prints per size the time to the count over the plain structs' (min / median / max of the
# repetitions, paired by their order), the client's bytes per row and the whole process's peak.
# Seeding 2,000,000 assignments takes a minute or two.
#   bench/fetch_large_ratio.sh [build-dir] [repetitions] [sizes-regex]   (default: build, 5, all three)
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
reps=${2:-5}
sizes=${3:-100000|400000|2000000}
bench="$build/bench/fetch_bench"
[[ -x "$bench" ]] || { echo "fetch_bench no está en $build: constrúyalo antes (cmake --build $build --target fetch_bench)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter="(FetchLarge|PlainStructs|LeanRows)/($sizes)/" --benchmark_repetitions="$reps" \
    --benchmark_enable_random_interleaving=true --benchmark_out="$out" --benchmark_out_format=json >/dev/null 2>&1
python3 - "$out" <<'PY'
import json, statistics, sys
runs = [r for r in json.load(open(sys.argv[1]))["benchmarks"] if r.get("run_type") == "iteration"]
by = {}
for r in runs:
    name, size = r["run_name"].split("/")[:2]
    by.setdefault((name, int(size)), []).append(r)
def mmm(xs):
    return f"{min(xs):.2f} / {statistics.median(xs):.2f} / {max(xs):.2f}"
print(f"{'rows':>9} {'fetch ms (median)':>18} {'structs ms':>11} {'fetch/structs min/med/max':>27} "
      f"{'B/row fetch':>12} {'B/row structs':>14} {'B/row lean (held)':>18} {'process peak MB':>16}")
for size in sorted({k[1] for k in by}):
    fetch, structs, lean = by.get(("BM_FetchLarge", size), []), by.get(("BM_PlainStructs", size), []), by.get(("BM_LeanRows", size), [])
    if not fetch or not structs:
        continue
    ratios = [f["real_time"] / s["real_time"] for f, s in zip(fetch, structs)]
    med = lambda rs, key: statistics.median(r[key] for r in rs) if rs else float("nan")
    print(f"{size:>9} {med(fetch, 'real_time'):>18.0f} {med(structs, 'real_time'):>11.0f} {mmm(ratios):>27} "
          f"{med(fetch, 'bytes_per_row'):>12.0f} {med(structs, 'bytes_per_row'):>14.0f} "
          f"{med(lean, 'bytes_per_row'):>9.0f} ({med(lean, 'held_bytes_per_row'):.0f}) {med(fetch, 'process_peak_MB'):>16.0f}")
PY
