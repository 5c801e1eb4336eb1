#!/usr/bin/env bash
# Whether two server programs store the same values: both liquidate the same seeded database (a
# first run, then a re-run after monthly values were raised or removed and allowances moved past
# the cut-off), on SQLite and on a throwaway PostgreSQL cluster, and every field of the vouchers,
# allowances and log entries they leave is compared at full precision (procesar_bench --dump).
#   bench/liquidation_identity.sh OTHER-SERVER [build-dir] [assignments]
# OTHER-SERVER is another build's qnmactva-server (for instance main's before a change); the
# build's own procesar_bench drives both (LD_LIBRARY_PATH, when set, serves the other program only).
# Exit 0 when the dumps are identical.
set -euo pipefail
cd "$(dirname "$0")/.."
other=${1:?usage: bench/liquidation_identity.sh OTHER-SERVER [build-dir] [assignments]}
build=${2:-build}
n=${3:-20000}
program="$build/bench/procesar_bench"
[ -x "$program" ] || { echo "liquidation_identity.sh: $program does not exist; build it first" >&2; exit 2; }
work=$(mktemp -d /tmp/qantor-identity.XXXXXX)
pgdir=$(mktemp -d /tmp/qantor-identity-pg.XXXXXX) # the cluster's owner must reach it
trap 'scripts/pg-cluster stop "$pgdir" >/dev/null 2>&1 || true' EXIT
url=$(scripts/pg-cluster start "$pgdir") || { echo "liquidation_identity.sh: no PostgreSQL cluster; SQLite only" >&2; url=; }
QANTOR_BENCH_PG_URL="$url" QANTOR_BENCH_SERVER="$other" "$program" --dump "$work/other.txt" "$n"
env -u LD_LIBRARY_PATH QANTOR_BENCH_PG_URL="$url" "$program" --dump "$work/this.txt" "$n"
echo "lines: $(grep -c . "$work/this.txt"); rows of each table: $(grep '^(' "$work/this.txt" | tr '\n' ' ')"
sha256sum "$work/other.txt" "$work/this.txt"
if cmp -s "$work/other.txt" "$work/this.txt"; then
    echo "identical"
else
    diff "$work/other.txt" "$work/this.txt" | head -20
    echo "DIFFERENT (dumps kept in $work)"
    exit 1
fi
