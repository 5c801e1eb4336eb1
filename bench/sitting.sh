#!/usr/bin/env bash
# One sitting of the benchmarks of an existing build: each program run once with repetitions, its
# cases' real time and main counters summed up as min / median / max over the repetitions (the
# figures bench/README.md gives). PostgreSQL runs on a throwaway cluster started and stopped here.
# Nothing is configured or built.
#   bench/sitting.sh [build-dir] [repetitions] [program...]
#     default: build 5, and calendar remote gnlibre report procesar login
#   QANTOR_BENCH_SIZES chooses procesar_bench's sizes (default 100000).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
reps=${2:-5}
shift $(( $# > 2 ? 2 : $# ))
programs=("$@")
((${#programs[@]})) || programs=(calendar remote gnlibre report procesar login)
out=$(mktemp -d /tmp/bench-sitting.XXXXXX)
pgdir=$(mktemp -d /tmp/qantor-bench-pg.XXXXXX)
trap 'scripts/pg-cluster stop "$pgdir" >/dev/null 2>&1 || true' EXIT
echo "sitting: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $reps repetitions"
for p in "${programs[@]}"; do
  program="$build/bench/${p}_bench"
  [ -x "$program" ] || { echo "sitting: $program does not exist; build it first" >&2; exit 2; }
  args=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true
        --benchmark_format=json --benchmark_out="$out/$p.json")
  case $p in
    remote) args+=(--benchmark_filter='Fetch|Transfer|Echo') ;;
    procesar)
      url=$(scripts/pg-cluster start "$pgdir") || url=
      export QANTOR_BENCH_PG_URL="$url" QANTOR_BENCH_SIZES="${QANTOR_BENCH_SIZES:-100000}"
      args+=(--benchmark_filter='BM_Procesar/|BM_Procesar_Baseline/.*db:0|BM_Procesar_Limit/') ;;
  esac
  "$program" "${args[@]}" >/dev/null 2>"$out/$p.err" || echo "sitting: $p ended with an error (see $out/$p.err)" >&2
done
python3 - "$out" "${programs[@]}" <<'PY'
import json, statistics, sys, os
folder, programs = sys.argv[1], sys.argv[2:]
counters = ['us_per_assignment', 'peak_rss_mb', 'server_anon_mb', 'max_gap_ms', 'server_read_mb', 'read_mb']
for p in programs:
    path = os.path.join(folder, p + '.json')
    if not os.path.exists(path):
        continue
    runs = {}
    for b in json.load(open(path))['benchmarks']:
        if b.get('run_type') == 'aggregate' or b.get('error_occurred'):
            continue
        runs.setdefault(b['run_name'], []).append(b)
    print(f"\n{p}_bench")
    for name, rs in runs.items():
        unit = rs[0].get('time_unit', 'ns')
        def mmm(values):
            return f"{min(values):.4g} / {statistics.median(values):.4g} / {max(values):.4g}"
        line = f"  {name}: real {mmm([r['real_time'] for r in rs])} {unit}"
        for c in counters:
            if c in rs[0]:
                line += f"; {c} {mmm([r[c] for r in rs])}"
        print(line)
PY
