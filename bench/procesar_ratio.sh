#!/usr/bin/env bash
# Runs procesar_bench of an existing build on SQLite and on a throwaway PostgreSQL cluster (started
# and stopped here, as ./test does), then prints per size: microseconds per assignment of Procesar on
# each database, PostgreSQL over SQLite (goal: within 2x), SQLite's baseline over Procesar (goal: at
# least 0.8 of the baseline's speed, i.e. Procesar's time at most 1.25x the baseline's), and the
# server's own memory. Nothing is configured or built.
#   bench/procesar_ratio.sh [build-dir] [sizes]     (default: build 100000,300000)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sizes=${2:-100000,300000}
program="$build/bench/procesar_bench"
[ -x "$program" ] || { echo "procesar_ratio.sh: $program does not exist; build it first" >&2; exit 2; }
pgdir=$(mktemp -d /tmp/qantor-bench-pg.XXXXXX)
trap 'scripts/pg-cluster stop "$pgdir"' EXIT
url=$(scripts/pg-cluster start "$pgdir") || { echo "procesar_ratio.sh: no PostgreSQL cluster; SQLite only" >&2; url=; }
out=$(mktemp /tmp/procesar-bench.XXXXXX.csv)
QANTOR_BENCH_SIZES="$sizes" QANTOR_BENCH_PG_URL="$url" "$program" \
    --benchmark_filter='BM_Procesar/|BM_Procesar_Baseline/.*db:0' --benchmark_format=csv >"$out" 2>/dev/null || true
python3 - "$out" <<'PY'
import csv, sys
rows = {}
with open(sys.argv[1]) as f:
    lines = [l for l in f if l.startswith('name') or l.startswith('"BM_')]
for r in csv.DictReader(lines):
    name = r['name'].strip('"').split('/')
    n, db = name[1].split(':')[1], name[2].split(':')[1]
    rows[(name[0], n, db)] = r
print(f"{'n':>9} {'SQLite us':>10} {'PG us':>9} {'PG/SQLite':>10} {'SQLite base us':>15} {'SQLite/base':>12} {'anon MB S/PG':>13}")
for n in sorted({k[1] for k in rows}, key=int):
    def us(kind, db):
        r = rows.get((kind, n, db))
        return float(r['us_per_assignment']) if r and r.get('us_per_assignment') else float('nan')
    def mb(db):
        r = rows.get(('BM_Procesar', n, db))
        return r.get('server_anon_mb', '') if r else ''
    s, p, b = us('BM_Procesar', '0'), us('BM_Procesar', '1'), us('BM_Procesar_Baseline', '0')
    print(f"{n:>9} {s:10.1f} {p:9.1f} {p / s:10.2f} {b:15.1f} {s / b:12.2f} {mb('0'):>6}/{mb('1')}")
PY
