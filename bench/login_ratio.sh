#!/usr/bin/env bash
# Runs login_bench of an existing build (it builds nothing): every case in a process of its own (a
# fresh server, so that no case inherits another's failures), the repetitions in a shuffled order,
# then prints per case the min / median / max over the repetitions of the single logins' median and
# maximum, their ratio to the idle server's median login (BM_Login/attack:0, same sitting), the
# attackers' checked guesses a second and the logins given up.
#   bench/login_ratio.sh [build-dir] [repetitions] [case-regex]
#     default: build 3 'BM_Login/|BM_LoginConnecting/'
set -euo pipefail
build=${1:-$(dirname "$0")/../build}
reps=${2:-3}
filter=${3:-'BM_Login/|BM_LoginConnecting/'}
bench="$build/bench/login_bench"
[[ -x "$bench" ]] || { echo "login_bench no está en $build: constrúyalo antes (cmake --build $build --target login_bench)" >&2; exit 1; }
out=$(mktemp -d /tmp/login-ratio.XXXXXX)
trap 'rm -rf "$out"' EXIT
cases=$("$bench" --benchmark_list_tests=true | grep -E "$filter" | sed 's|/min_time.*||')
echo "login_ratio: $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $reps repetitions"
n=0
for rep in $(seq "$reps"); do
  for c in $(printf '%s\n' $cases | shuf); do
    n=$((n + 1))
    "$bench" --benchmark_filter="^$c/" --benchmark_format=json --benchmark_out="$out/$n.json" >/dev/null 2>"$out/$n.err" ||
      echo "login_ratio: $c ended with an error (see $out/$n.err)" >&2
  done
done
echo "login_ratio: done, load average $(cut -d' ' -f1-3 /proc/loadavg)"
python3 - "$out" <<'EOF'
import glob, json, statistics, sys
runs = {}
for path in glob.glob(sys.argv[1] + "/*.json"):
    try:
        for b in json.load(open(path))["benchmarks"]:
            runs.setdefault(b["run_name"].split("/min_time")[0], []).append(b)
    except (ValueError, KeyError):
        pass
def mmm(values):
    values = sorted(values)
    return (values[0], statistics.median(values), values[-1]) if values else (float("nan"),) * 3
idle = mmm([b["median_ms"] for b in runs.get("BM_Login/attack:0", []) if "median_ms" in b])[1]
print(f"idle median login (BM_Login/attack:0): {idle:.1f} ms")
print(f"{'case':28} {'median ms':>22} {'max ms':>26} {'median/idle':>18} {'max/idle':>18} {'checked/s':>16} given_up errors")
for name in sorted(runs):
    ok = [b for b in runs[name] if "median_ms" in b]
    errors = [b.get("error_message", "") for b in runs[name] if b.get("error_occurred")]
    med, top = mmm([b["median_ms"] for b in ok]), mmm([b["max_ms"] for b in ok])
    checked = mmm([b["checked_per_s"] for b in ok if "checked_per_s" in b])
    fmt = lambda t, d=0: "/".join(f"{v:.{d}f}" for v in t)
    print(f"{name:28} {fmt(med):>22} {fmt(top):>26} {fmt([v / idle for v in med], 2):>18} "
          f"{fmt([v / idle for v in top], 2):>18} {fmt(checked, 2):>16} {sum(b.get('given_up', 0) for b in ok):>8.0f} "
          f"{len(errors)} {'; '.join(errors)[:80]}")
EOF
