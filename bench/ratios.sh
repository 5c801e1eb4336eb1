#!/usr/bin/env bash
# Runs calendar_bench of an existing build, then prints each operation's time over its baseline's
# (median of five repetitions, CPU time). Goals: EncodeDateC within 2x, the text formatters within 3x.
# Nothing is configured or built: build first (./test, or cmake --build BUILD --target calendar_bench).
#   bench/ratios.sh [build-dir]        (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
program="$build/bench/calendar_bench"
[ -x "$program" ] || { echo "ratios.sh: $program does not exist; build it first" >&2; exit 2; }
"$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
    --benchmark_format=csv 2>/dev/null |
awk -F, '
    /_median"/ { name = $1; gsub(/"/, "", name); sub(/_median$/, "", name); ns[name] = $4 }
    END {
        split("EncodeDateC:2 SumaAFechaMeses:- DiasEntreComercial:- TimeEllapsed:3 FormatearNumero:3", ops, " ")
        printf "%-20s %12s %12s %8s %6s\n", "operation", "ns", "baseline ns", "ratio", "goal"
        for (i = 1; i <= length(ops); ++i) {
            split(ops[i], p, ":")
            op = "BM_" p[1]; base = op "_Baseline"
            if (!(op in ns) || !(base in ns)) { printf "%-20s missing\n", p[1]; continue }
            printf "%-20s %12.1f %12.1f %8.2f %6s\n", p[1], ns[op], ns[base], ns[op] / ns[base], (p[2] == "-" ? "" : p[2] "x")
        }
    }'
