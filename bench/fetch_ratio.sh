#!/usr/bin/env bash
# Runs fetch_bench of an existing build (it builds nothing) at 100,000 selected assignments, then prints the provider fetch's time
# over the direct query's (median of five repetitions, real time: the server is another process, so
# the client's CPU time leaves half the work out) and where the fetch's time goes, and the BuscarFechaServidor
# round trip over a raw TCP echo of the same size. Goals: both within 3x.
# Repetitions are interleaved at random, so that a busy spell of the machine does not fall on one
# side of the ratio only.
#   bench/fetch_ratio.sh [build-dir] [rows]   (default: build, as ./test leaves it; 100000)
# The build folder is only read: build fetch_bench first (./test does, or
# cmake --build build --target fetch_bench).
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
rows=${2:-100000}
bench="$build/bench/fetch_bench"
[[ -x "$bench" ]] || bench=$(find "$build" -name fetch_bench -type f -perm -u+x 2>/dev/null | head -n 1)
[[ -n "$bench" && -x "$bench" ]] || { echo "fetch_bench no está en $build: constrúyalo antes (cmake --build $build --target fetch_bench)" >&2; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$bench" --benchmark_filter="/$rows/|BuscarFechaServidor|TcpEcho" --benchmark_repetitions=5 --benchmark_min_time=1 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_out="$out" --benchmark_out_format=json \
    >/dev/null 2>&1
python3 - "$out" "$rows" <<'EOF'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
rows = sys.argv[2]
median = {r["run_name"].split("/")[0]: r for r in runs if r.get("aggregate_name") == "median"}
missing = [b for b in ("BM_Fetch", "BM_FetchOpen", "BM_Direct") if b not in median]
if missing:
    sys.exit("missing: " + ", ".join(missing) + " (a benchmark failed; run fetch_bench by hand)")
ms = lambda b: median[b]["real_time"]  # the benchmarks report milliseconds
direct = ms("BM_Direct")
print(f"{rows} rows, median real time")
print(f"{'operation':<34} {'ms':>9} {'ratio':>7} {'goal':>5}")
print(f"{'direct query (QtSql)':<34} {direct:9.1f}")
print(f"{'fetch + read every field':<34} {ms('BM_Fetch'):9.1f} {ms('BM_Fetch') / direct:7.2f} {'3x':>5}")
print(f"{'fetch, open only':<34} {ms('BM_FetchOpen'):9.1f} {ms('BM_FetchOpen') / direct:7.2f}")
if "BM_BuscarFechaServidor" in median and "BM_TcpEcho" in median:
    call, echo = median["BM_BuscarFechaServidor"]["real_time"], median["BM_TcpEcho"]["real_time"]
    unit = median["BM_TcpEcho"].get("time_unit", "ns")
    print(f"{'BuscarFechaServidor round trip':<34} {call:9.1f} {call / echo:7.2f} {'3x':>5}   ({unit})")
    print(f"{'raw TCP echo, same size':<34} {echo:9.1f}")
if "BM_FetchStages" in median:
    s = median["BM_FetchStages"]
    select = ms("BM_ServerSelect") if "BM_ServerSelect" in median else float("nan")
    write = ms("BM_ServerWrite") if "BM_ServerWrite" in median else float("nan")
    print("where the fetch's time goes (ms):")
    print(f"  provider call and pieces, less reading {s['fetch_ms']:8.1f}")
    pieces = ms("BM_ServerPieces") if "BM_ServerPieces" in median else float("nan")
    print(f"    server: a fetch in pieces, whole    {pieces:8.1f}   (in-process measure)")
    print(f"    one frame: statement + rows to values {select:6.1f}   (in-process, through QSqlQuery)")
    print(f"    one frame: XML packet written       {write:8.1f}   (in-process measure)")
    print("    (the server reads and writes the next piece while the client reads the last: its steps")
    print("     overlap the client's and need not add up to the provider call)")
    print(f"  client: pieces read as they arrive    {s['read_ms']:8.1f}")
    print(f"  client: dataset loaded                {s['load_ms']:8.1f}")
    print(f"  client: every field read              {s['scan_ms']:8.1f}")
EOF
