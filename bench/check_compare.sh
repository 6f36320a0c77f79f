#!/usr/bin/env bash
# vorbaxen --check against mdb-export on the million rows of huge-indexed:
# the CPU time of each (user + system, over every process it starts: for
# --check the program and its reader process together) and the peak memory
# of the largest of those processes.
#
#   bench/check_compare.sh [REPETITIONS]      (default 7, odd for a plain median)
#
# The two run one after the other within each repetition, so that the ratio
# is taken under the same load of the machine. The goals: --check needs less
# CPU than "mdb-export Reports.mdb VLAN >/dev/null", and its largest process
# stays under 32 MiB.
#
# Environment: VORBAXEN_BENCH_BUILD (build directory, default build-bench),
# VORBAXEN_BENCH_DATA (where the database is unpacked, default inside the
# build directory).
set -euo pipefail

repetitions=${1:-7}
top=$(cd "$(dirname "$0")/.." && pwd)
build=${VORBAXEN_BENCH_BUILD:-$top/build-bench}
data=${VORBAXEN_BENCH_DATA:-$build/bench-data}/check-huge-indexed

command -v mdb-export >/dev/null || { echo "check_compare.sh: mdb-export is missing (apt-get install mdbtools)" >&2; exit 1; }
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORBAXEN_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target vorbaxen vorbaxen_bench_run >/dev/null
mkdir -p "$data"
if [ ! -s "$data/Reports.mdb" ]; then
  gunzip -c "$top/bench/data/huge-indexed/Reports.mdb.gz" > "$data/Reports.mdb.part"
  mv "$data/Reports.mdb.part" "$data/Reports.mdb"
fi

field() { sed -n "s/.*\\b$1=\\([-0-9]*\\).*/\\1/p" <<<"$2"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

report=$(mktemp)
trap 'rm -f "$report"' EXIT
check_cpu=() export_cpu=() check_rss=() export_rss=() ratios=()
for ((i = 1; i <= repetitions; i++)); do
  "$build/bench/vorbaxen_bench_run" --report "$report" -- "$build/vorbaxen" --check "$data" >/dev/null
  line=$(cat "$report")
  [ "$(field status "$line")" = 0 ] || { echo "check_compare.sh: --check did not give OK: $line" >&2; exit 1; }
  c=$(( $(field user_us "$line") + $(field sys_us "$line") ))
  check_cpu+=("$c") check_rss+=("$(field maxrss_kb "$line")")
  "$build/bench/vorbaxen_bench_run" --report "$report" -- sh -c 'exec mdb-export "$0" VLAN >/dev/null' "$data/Reports.mdb"
  line=$(cat "$report")
  e=$(( $(field user_us "$line") + $(field sys_us "$line") ))
  export_cpu+=("$e") export_rss+=("$(field maxrss_kb "$line")")
  ratios+=("$(awk -v c="$c" -v e="$e" 'BEGIN { printf "%.3f", c / e }')")
done

cpu_check=$(printf '%s\n' "${check_cpu[@]}" | median)
cpu_export=$(printf '%s\n' "${export_cpu[@]}" | median)
rss_check=$(printf '%s\n' "${check_rss[@]}" | median)
rss_export=$(printf '%s\n' "${export_rss[@]}" | median)
ratio=$(printf '%s\n' "${ratios[@]}" | median)
printf 'huge-indexed, 1,000,000 rows, %d repetitions (medians)\n' "$repetitions"
printf '  vorbaxen --check   CPU %6.2f s   largest process %6.1f MiB\n' "$(bc -l <<<"$cpu_check / 1000000")" "$(bc -l <<<"$rss_check / 1024")"
printf '  mdb-export VLAN    CPU %6.2f s   largest process %6.1f MiB\n' "$(bc -l <<<"$cpu_export / 1000000")" "$(bc -l <<<"$rss_export / 1024")"
printf '  CPU of --check over mdb-export, within each repetition: %s (goal: below 1)\n' "$ratio"
printf '  largest process of --check: goal below 32 MiB\n'
