#!/usr/bin/env bash
# Measures vorbaxen against the tools a user would pick instead, whole
# processes side by side in one run, and writes docs/performance.md.
#
#   bench/compare.sh [REPETITIONS]        (default 21, odd for a plain median)
#   bench/compare.sh --report-only        (the report again from the last samples)
#
# This script builds and writes the report; bench/bench_driver.cpp measures.
# The driver starts every command in a network namespace of its own, with a
# listener on 127.0.0.1:162 that the kernel stamps each datagram's arrival
# for, reads the clock in the started child just before its execve, and is
# the child subreaper of all it starts: CPU time (user + system over a process
# and every process it starts) comes from RUSAGE_CHILDREN once every one of
# them is reaped. CPU time is the primary figure: wall time moves with the
# machine's load. Each repetition measures the program, the same program
# built with the Debian package's flags, its static build, snmptrap and the
# sleep floor (a static skeleton that does only the run's 125 sleeps to their
# marks and one send) one after another, so that every ratio is taken within
# one repetition and the load of the moment cancels out of it; --check is
# measured the same way against mdb-export and the reader's own whole-table
# read. The load itself, what the rest of the machine kept busy meanwhile, is
# recorded beside every figure: on a shared machine no ratio holds without it.
#
# Environment: VORBAXEN_BENCH_BUILD (build directory, default build-bench),
# VORBAXEN_BENCH_STATIC_BUILD (the -DVORBAXEN_STATIC=ON build, default
# build-bench-static), VORBAXEN_BENCH_PACKAGE_BUILD (built with the flags of
# debian/rules, default build-bench-package), VORBAXEN_BENCH_BURSTS (bursts of
# runs at once, default 5), VORBAXEN_BENCH_BURST_SIZE (runs in each, default
# 1000) and VORBAXEN_BENCH_SMALL_BURST (the smaller burst beside it, default
# 100), VORBAXEN_BENCH_LATENESS_RUNS (runs of each build whose lateness is
# counted, default 200) and VORBAXEN_BENCH_LATENESS_SLOTS (how many of those
# run at once, default 5), VORBAXEN_BENCH_CHECK_REPETITIONS (repetitions of
# the --check comparison, default 7), VORBAXEN_BENCH_LOOKUPS (0 leaves the
# lookups out, for a quick look), VORBAXEN_BENCH_DATA (where the databases are
# unpacked, default inside the build directory), VORBAXEN_BENCH_OUTPUT (the
# report, default docs/performance.md).
#
# Needs root (network namespaces and port 162).
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VORBAXEN_BENCH_BUILD:-$repo/build-bench}
static_build=${VORBAXEN_BENCH_STATIC_BUILD:-$repo/build-bench-static}
package_build=${VORBAXEN_BENCH_PACKAGE_BUILD:-$repo/build-bench-package}
bursts=${VORBAXEN_BENCH_BURSTS:-5}
burst_size=${VORBAXEN_BENCH_BURST_SIZE:-1000}
small_burst=${VORBAXEN_BENCH_SMALL_BURST:-100}
lateness_runs=${VORBAXEN_BENCH_LATENESS_RUNS:-200}
lateness_slots=${VORBAXEN_BENCH_LATENESS_SLOTS:-5}
check_repetitions=${VORBAXEN_BENCH_CHECK_REPETITIONS:-7}
lookups=${VORBAXEN_BENCH_LOOKUPS:-1}
output=${VORBAXEN_BENCH_OUTPUT:-$repo/docs/performance.md}
mdb_reader_version=3.2.0

# The key of each lookup: the last row inserted, which a scan reaches last.
declare -A lookup_key=([big-plain]="2000 50" [big-indexed]="2000 50" [huge-indexed]="20000 50")
databases=(big-plain big-indexed huge-indexed)

# The demo trap, as snmptrap's arguments: the example database's row for
# RecNo 12 / IfIndex 3, sent as vorbaxen sends it for "linkDown".
snmptrap_arguments=(-v 1 -c gardomex 127.0.0.1:162 1.3.6.1.4.1.2156.1.15.2 203.0.113.5 6 8 ""
  1.3.6.1.2.1.2.2.1.1.3 i 3
  1.3.6.1.2.1.2.2.1.2.3 s FastEthernet0/3
  1.3.6.1.2.1.2.2.1.5.3 s 100000000
  1.3.6.1.2.1.2.2.1.8.3 i 2
  1.3.6.1.2.1.31.1.1.1.18.3 s "Uplink to core"
  1.3.6.1.4.1.2156.1.15.1.8.1.0 i 20
  1.3.6.1.4.1.2156.1.15.1.8.2.0 i 1)

median() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fail() {
  echo "compare.sh: $*" >&2
  exit 1
}

# ---------------------------------------------------------------------------
# Outside the namespace: packages, build, mdb-reader, databases.
# ---------------------------------------------------------------------------
prepare() {
  # shellcheck source=scripts/deps.sh
  source "$repo/scripts/deps.sh"
  vorbaxen_install_missing cmake ninja-build g++ pkg-config libbenchmark-dev zlib1g-dev mdbtools mdbtools-dev \
    snmp iproute2 util-linux time strace
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    vorbaxen_install_missing nodejs npm
  fi

  if ! grep -q '^VORBAXEN_BUILD_BENCHMARKS:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null ||
    ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVORBAXEN_BUILD_BENCHMARKS=ON -DVORBAXEN_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" >/dev/null
  # The same program linked fully static, measured beside the normal one.
  if [ ! -f "$static_build/CMakeCache.txt" ]; then
    cmake -S "$repo" -B "$static_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DVORBAXEN_STATIC=ON -DVORBAXEN_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$static_build" --target vorbaxen >/dev/null 2>&1 || fail "the static build failed: cmake --build $static_build"
  # And with the flags the Debian package is built with (debian/rules:
  # hardening=+all, so bindnow and PIE), as dh_auto_configure passes them.
  if [ ! -f "$package_build/CMakeCache.txt" ]; then
    (
      eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
      CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS="$LDFLAGS" cmake -S "$repo" -B "$package_build" -G Ninja \
        -DCMAKE_BUILD_TYPE=None -DVORBAXEN_BUILD_TESTS=OFF >/dev/null
    )
  fi
  cmake --build "$package_build" --target vorbaxen >/dev/null 2>&1 || fail "the package-flags build failed: cmake --build $package_build"

  # --check reads the million rows of huge-indexed and the 100,000 of big-indexed.
  "$build/bench/vorbaxen_bench_unpack" huge-indexed big-indexed >/dev/null
  [ "$lookups" != 0 ] || return 0
  local node_dir=$build/bench-node
  if [ "$(node -p "require('$node_dir/node_modules/mdb-reader/package.json').version" 2>/dev/null)" != "$mdb_reader_version" ]; then
    mkdir -p "$node_dir"
    [ -f "$node_dir/package.json" ] || echo '{"name":"vorbaxen-bench-node","private":true}' >"$node_dir/package.json"
    (cd "$node_dir" && npm install --no-audit --no-fund --silent "mdb-reader@$mdb_reader_version")
  fi
  # Beside its node_modules, where its import resolves.
  cp "$repo/bench/mdb_reader_lookup.mjs" "$node_dir/"

  "$build/bench/vorbaxen_bench_unpack" "${databases[@]}" >/dev/null
}

# ---------------------------------------------------------------------------
# The measurements: bench_driver times; what follows here only counts, under
# strace, the pages a lookup reads and the files a run writes.
# ---------------------------------------------------------------------------
bin=""
results=""
scratch=""
repetitions=21

# The database pages an indexed lookup reads (opening and the catalog
# included): the reads of whole pages from Reports.mdb that strace sees in
# the in-process lookup, by read or, as the reader reads them, by pread.
measure_pages() {
  local database key directory trace=$scratch/pages.trace
  for database in big-indexed huge-indexed; do
    key=${lookup_key[$database]}
    directory=$("$bin/vorbaxen_bench_unpack" "$database")
    strace -qq -o "$trace" -e trace=openat,read,pread64 "$bin/vorbaxen_lookup_once" --in-process "$directory" ${key% *} ${key#* } >/dev/null
    awk '/^openat\(.*Reports\.mdb"/ { split($0, part, "= "); fd = part[2] + 0 }
      fd && (index($0, "read(" fd ", ") == 1 || index($0, "pread64(" fd ", ") == 1) && / = 4096$/ { ++pages }
      END { print pages + 0 }' "$trace" >"$results/$database.pages"
  done
}

# Both tools with a private HOME (and for snmptrap an empty configuration
# path and a fresh state directory), so that what they write can be listed.
isolated_home() {
  rm -rf "${scratch:?}/home" "${scratch:?}/snmpconf" "${scratch:?}/snmpstate" "${scratch:?}/bin"
  mkdir -p "$scratch/home" "$scratch/snmpconf" "$scratch/snmpstate" "$scratch/bin"
  # A copy of the program in a directory of its own: no debug log beside it.
  cp "$build/vorbaxen" "$scratch/bin/vorbaxen"
  cp "$static_build/vorbaxen" "$scratch/bin/vorbaxen-static"
  cp "$package_build/vorbaxen" "$scratch/bin/vorbaxen-package"
}

# The demo run of one build of the program, after the command given (the
# measuring tool and its options).
run_program() {
  local program=$1
  shift
  (cd "$repo" && env HOME="$scratch/home" "$@" "$program" examples/sample linkDown 12 3)
}
run_ours() { run_program "$scratch/bin/vorbaxen" "$@"; }
run_snmptrap() {
  env HOME="$scratch/home" SNMPCONFPATH="$scratch/snmpconf" SNMP_PERSISTENT_DIR="$scratch/snmpstate" MIBS= MIBDIRS= \
    "$@" snmptrap "${snmptrap_arguments[@]}"
}

# The files each tool creates or opens for writing in a successful run, from
# strace, and what is left in its private directories afterwards.
written_files() {
  local trace=$scratch/trace
  "$1" strace -f -qq -o "$trace" -e trace=open,openat,openat2,creat,mkdir,mkdirat,rename,renameat,renameat2,link,linkat,symlink,symlinkat,truncate \
    >/dev/null 2>&1 || true
  [ -s "$trace" ] || fail "strace recorded nothing for $1"
  grep -E 'O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|creat\(|mkdir|rename|link\(|linkat|symlink|truncate' "$trace" |
    grep -v ' = -1 ' | grep -v '"/dev/null"' | sed -E 's/^[0-9]+ +//; s/^([a-z0-9]+)\((AT_FDCWD, )?"([^"]*)".*/\1 \3/' | sed "s|$scratch/||" | sort -u || true
}

leftovers() {
  (cd "$scratch" && find home snmpconf snmpstate bin -mindepth 1 | sort | { grep -vx -e 'bin/vorbaxen' -e 'bin/vorbaxen-static' -e 'bin/vorbaxen-package' || true; })
}

measure_files() {
  isolated_home
  written_files run_ours >"$results/files.ours.trace"
  leftovers >"$results/files.ours.left"
  isolated_home
  written_files run_snmptrap >"$results/files.snmptrap.trace"
  leftovers >"$results/files.snmptrap.left"
}

# The counts, inside a network namespace of their own, where the runs' traps
# reach nobody.
counts() {
  results=$1
  bin=$build/bench
  scratch=$(mktemp -d)
  trap 'rm -rf "${scratch:?}"' EXIT
  ip link set lo up
  [ "$lookups" = 0 ] || measure_pages
  measure_files
}

# Every timed figure, from the driver, which puts each command in a network
# namespace of its own.
measure() {
  local work parts=check,runs,bursts,lateness,pause
  [ "$lookups" = 0 ] || parts=lookups,$parts,benchmarks
  work=$(mktemp -d)
  "$build/bench/vorbaxen_bench_driver" --results "$results" --scratch "$work" --repo "$repo" \
    --bench-bin "$build/bench" --program "$build/vorbaxen" --static "$static_build/vorbaxen" \
    --package "$package_build/vorbaxen" --data "$(dirname "$("$build/bench/vorbaxen_bench_unpack" huge-indexed)")" \
    --node-script "$build/bench-node/mdb_reader_lookup.mjs" --repetitions "$repetitions" \
    --check-repetitions "$check_repetitions" --bursts "$bursts" --burst-size "$burst_size" \
    --small-burst "$small_burst" --lateness-runs "$lateness_runs" --lateness-slots "$lateness_slots" \
    --lookups "$lookups" --parts "$parts" || { rm -rf "$work"; fail "the driver failed"; }
  rm -rf "$work"
}

# ---------------------------------------------------------------------------
# The report.
# ---------------------------------------------------------------------------
med() { median <"$results/$1"; }
ms() { awk -v v="$1" 'BEGIN { printf "%.2f ms", v / 1000 }'; }
mb() { awk -v v="$1" 'BEGIN { printf "%.1f MB", v / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f", a / b }'; }
# The P-th fraction (0.25, 0.5, 0.75) of the samples, interpolated.
percentile() {
  sort -g | awk -v p="$1" '{ v[NR] = $1 } END {
    if (NR == 0) { print "nan"; exit }
    i = 1 + (NR - 1) * p; lo = int(i); hi = (lo < NR) ? lo + 1 : lo
    print v[lo] + (v[hi] - v[lo]) * (i - lo) }'
}
quartile() { percentile "$2" <"$results/$1"; }
# A figure with its spread: the median and, in brackets, the middle half of
# the samples (25th to 75th percentile).
ms_spread() { echo "$(ms "$(quartile "$1" 0.5)") ($(ms "$(quartile "$1" 0.25)")–$(ms "$(quartile "$1" 0.75)"))"; }
mb_spread() { echo "$(mb "$(quartile "$1" 0.5)") ($(mb "$(quartile "$1" 0.25)")–$(mb "$(quartile "$1" 0.75)"))"; }
s_spread() {
  awk -v m="$(quartile "$1" 0.5)" -v a="$(quartile "$1" 0.25)" -v b="$(quartile "$1" 0.75)" \
    'BEGIN { printf "%.2f s (%.2f–%.2f)", m / 1e6, a / 1e6, b / 1e6 }'
}
ratio_spread() {
  awk -v m="$(quartile "$1" 0.5)" -v a="$(quartile "$1" 0.25)" -v b="$(quartile "$1" 0.75)" \
    'BEGIN { printf "%.2f (%.2f–%.2f)", m, a, b }'
}
late_spread() { echo "$2 ms + $(ms_spread "$1")"; }
meets() { awk -v v="$1" -v limit="$2" -v op="$3" 'BEGIN { ok = (op == "ge") ? v >= limit : v <= limit; print ok ? "yes" : "**no**" }'; }
# "yes" only where the whole middle half of the samples is at or under the
# limit: a median that passes while a quarter of the samples miss by far is
# no goal met.
middle_meets() { meets "$(quartile "$1" 0.75)" "$2" le; }
# The share of runs whose lateness (µs) is within the limit.
within() { awk -v limit="$2" '{ ++n; if ($1 <= limit) ++k } END { if (n == 0) print "0 0"; else print k + 0, n }' "$results/$1"; }
share() {
  local counts
  counts=$(within "$1" "$2")
  awk -v k="${counts% *}" -v n="${counts#* }" 'BEGIN { if (n == 0) print "no runs"; else printf "%d of %d runs (%.1f%%)", k, n, 100 * k / n }'
}
share_meets() {
  local counts
  counts=$(within "$1" "$2")
  awk -v k="${counts% *}" -v n="${counts#* }" -v goal="$3" 'BEGIN { print (n > 0 && k >= goal * n) ? "yes" : "**no**" }'
}
# The load of a stretch: its median over the samples, the lowest and the
# highest in brackets, in CPUs kept busy by the rest of the machine.
load_of() {
  [ -s "$results/$1" ] || { echo "not measured"; return; }
  awk -v m="$(quartile "$1" 0.5)" -v a="$(quartile "$1" 0)" -v b="$(quartile "$1" 1)" -v cores="$(nproc)" \
    'BEGIN { if (a == b) printf "%.1f of %d CPUs", m, cores; else printf "%.1f (%.1f–%.1f) of %d CPUs", m, a, b, cores }'
}
us_spread() { awk -v m="$(quartile "$1" 0.5)" -v a="$(quartile "$1" 0.25)" -v b="$(quartile "$1" 0.75)" 'BEGIN { printf "%.2f ms (%.2f–%.2f)", m / 1000, a / 1000, b / 1000 }'; }

# One line of a table: figure, ours, theirs, ratio, goal, met.
write_report() {
  local results=$1
  local commit
  commit=$(git -C "$repo" rev-parse --short HEAD)
  git -C "$repo" diff --quiet HEAD -- src bench 2>/dev/null || commit="$commit (with uncommitted changes)"
  local cpu memory
  cpu=$(grep -m1 'model name' /proc/cpuinfo | sed 's/.*: //')
  memory=$(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo)
  # The hand-written section of the report in place, read before it is replaced.
  local analysis=""
  if [ -f "$output" ]; then
    analysis=$(sed -n '/^## What costs the time/,/^## How to run/p' "$output" | sed '$d')
  fi

  {
    echo "# Performance"
    echo
    echo "Measured by \`bench/compare.sh $repetitions\` on $(date -u '+%Y-%m-%d %H:%M UTC'): whole processes, each tool"
    echo "in turn within every repetition, $repetitions repetitions ($check_repetitions for \`--check\`), medians shown. The"
    echo "timing is bench/bench_driver.cpp's: it starts every command in a network namespace of its own, with a listener"
    echo "on 127.0.0.1:162 there whose datagrams the kernel stamps on arrival (\`SO_TIMESTAMPNS\`), reads the clock in the"
    echo "started child just before its \`execve\`, and is the child subreaper of all it starts, taking CPU time from"
    echo "\`RUSAGE_CHILDREN\` once every process of the command has ended and been reaped. Lateness is the kernel's stamp"
    echo "(or the moment the command's end is seen) less the stamp before \`execve\`. Reproduce with:"
    echo
    echo '```sh'
    echo "sudo bench/compare.sh $repetitions    # builds Release into build-bench when needed, writes this file"
    echo '```'
    echo
    echo "## Machine and versions"
    echo
    echo "| | |"
    echo "|---|---|"
    echo "| CPU | $cpu, $(nproc) logical CPUs |"
    echo "| memory | $memory |"
    echo "| kernel | $(uname -sr) |"
    echo "| vorbaxen | commit $commit, Release build ($(c++ --version | head -1)) |"
    echo "| mdbtools (mdb-sql, libmdb) | $(dpkg-query -W -f='${Version}' mdbtools 2>/dev/null) |"
    echo "| net-snmp (snmptrap) | $(dpkg-query -W -f='${Version}' snmp 2>/dev/null) |"
    echo "| node | $(node --version) |"
    echo "| mdb-reader (npm) | $mdb_reader_version |"
    echo "| Google Benchmark | $(dpkg-query -W -f='${Version}' libbenchmark-dev 2>/dev/null) |"
    echo
    # CPU, not time: the two files' lookups run minutes apart, and under a
    # changing load their times cannot be paired.
    if [ -s "$results/big-indexed.ours.cpu_us" ] && [ -s "$results/huge-indexed.ours.cpu_us" ]; then
      paste "$results/big-indexed.ours.cpu_us" "$results/huge-indexed.ours.cpu_us" |
        awk '$1 > 0 { printf "%.4f\n", $2 / $1 }' >"$results/lookup.huge_over_big"
    fi
    echo "## Goals"
    echo
    echo "Each figure is the median with the middle half of its samples (25th–75th percentile) in brackets, or the"
    echo "share of all its runs; *met* only where the whole middle half (or the share) meets the goal. *Load* is what"
    echo "the rest of the machine kept busy meanwhile, in CPUs of its $(nproc) (the median over the repetitions, the"
    echo "lowest and highest in brackets; the busy time of /proc/stat less the measured processes' own): the machine"
    echo "may be shared, and no figure here holds without it. *Package flags* is the program built with the flags of"
    echo "debian/rules (dpkg-buildflags with hardening=+all: bindnow, PIE, the stack protector, fortify)."
    echo
    echo "| figure | measured | load | goal | met |"
    echo "|---|---|---|---|---|"
    echo "| CPU above the floor / snmptrap, package flags | $(ratio_spread run.package.above_floor_over_snmptrap) | $(load_of run.load) | ≤ 0.40 | $(middle_meets run.package.above_floor_over_snmptrap 0.40) |"
    echo "| same, static build | $(ratio_spread run.static.above_floor_over_snmptrap) | $(load_of run.load) | ≤ 0.20 | $(middle_meets run.static.above_floor_over_snmptrap 0.20) |"
    echo "| datagram within 1000 ms + 5 ms, package flags | $(share lateness.package.datagram_late_us 5000); the floor's skeleton $(share lateness.floor.datagram_late_us 5000) | $(load_of lateness.load) | ≥ 95% of runs | $(share_meets lateness.package.datagram_late_us 5000 0.95) |"
    echo "| run's end within 2500 ms + 6 ms, package flags | $(share lateness.package.end_late_us 6000); the floor's skeleton $(share lateness.floor.end_late_us 6000) | $(load_of lateness.load) | ≥ 95% of runs | $(share_meets lateness.package.end_late_us 6000 0.95) |"
    echo "| $burst_size runs at once / the floor's skeletons, package flags | $(ratio_spread burst.package.cpu_over_floor) | $(load_of burst.package.load) | ≤ 2.2 | $(middle_meets burst.package.cpu_over_floor 2.2) |"
    echo "| same, static build | $(ratio_spread burst.static.cpu_over_floor) | $(load_of burst.static.load) | ≤ 1.5 | $(middle_meets burst.static.cpu_over_floor 1.5) |"
    echo "| $burst_size runs at once, wall time until every process of them ended, package flags (the floor's skeletons) | $(s_spread burst.package.wall_us) ($(s_spread burst.floor.wall_us)) | $(load_of burst.package.load) | beside the CPU: no goal | |"
    echo "| \`--check\` CPU over 1,000,000 rows / mdb-export of the same table | $(ratio_spread check.over_export) | $(load_of check.load) | ≤ 0.35 | $(middle_meets check.over_export 0.35) |"
    echo "| \`--check\` CPU over 1,000,000 rows / the reader's own whole-table read (TableRead/in-process) | $(ratio_spread check.over_tableread) | $(load_of check.load) | ≤ 2 | $(middle_meets check.over_tableread 2) |"
    echo "| \`--check\` peak memory, largest process | $(mb_spread check.huge.rss_kb) | $(load_of check.load) | ≤ 24 MiB | $(middle_meets check.huge.rss_kb 24576) |"
    echo "| \`--check\` CPU, 1,000,000 rows / 100,000 rows (huge-indexed / big-indexed) | $(ratio_spread check.huge_over_big) | $(load_of check.load) | 9 to 11 | $(awk -v a="$(quartile check.huge_over_big 0.25)" -v b="$(quartile check.huge_over_big 0.75)" 'BEGIN { print (a >= 9 && b <= 11) ? "yes" : "**no**" }') |"
    if [ -s "$results/lookup.huge_over_big" ]; then
      echo "| lookup, 1M rows / 100k rows (huge-indexed / big-indexed: CPU of the whole isolated lookup's process; pages read $(cat "$results/huge-indexed.pages") / $(cat "$results/big-indexed.pages")) | $(ratio_spread lookup.huge_over_big) | $(load_of lookup.load), the lookups' own included | ≤ 1.3 | $(middle_meets lookup.huge_over_big 1.3) |"
    else
      echo "| lookup, 1M rows / 100k rows | not measured in this run | | ≤ 1.3 | |"
    fi
    echo
    if [ -s "$results/check.huge.cpu_us" ]; then
    echo "## \`--check\` over a whole table"
    echo
    echo "\`vorbaxen --check DIR\` over huge-indexed (1,000,000 rows) and big-indexed (100,000), against"
    echo "\`mdb-export Reports.mdb VLAN\` of huge-indexed (its output to /dev/null) and against the reader's own whole-table read"
    echo "in one process (\`vorbaxen_benchmarks --benchmark_filter=^TableRead/in-process/huge-indexed$\`, one iteration, its"
    echo "CPU column). The four run one after another in each of $check_repetitions repetitions, and every ratio is taken"
    echo "within one repetition. CPU of \`--check\` is its own process and its reader's together; peak memory is the"
    echo "largest of the two. The rest of the machine kept $(load_of check.load) busy meanwhile."
    echo
    echo "| figure | \`--check\`, 1M rows | \`--check\`, 100k rows | mdb-export, 1M rows | TableRead/in-process, 1M rows |"
    echo "|---|---|---|---|---|"
    echo "| CPU time | $(s_spread check.huge.cpu_us) | $(s_spread check.big.cpu_us) | $(s_spread check.export.cpu_us) | $(s_spread check.tableread.cpu_us) |"
    echo "| wall time | $(s_spread check.huge.wall_us) | | | |"
    echo "| peak memory | $(mb_spread check.huge.rss_kb) | | $(mb_spread check.export.rss_kb) | |"
    echo
    echo "| ratio, within each repetition | measured | goal |"
    echo "|---|---|---|"
    echo "| \`--check\` / mdb-export | $(ratio_spread check.over_export) | ≤ 0.35 |"
    echo "| \`--check\` / TableRead/in-process | $(ratio_spread check.over_tableread) | ≤ 2 |"
    echo "| 1M rows / 100k rows | $(ratio_spread check.huge_over_big) | 9 to 11 |"
    echo
    fi
    if [ -s "$results/big-plain.ours.lookup_us" ]; then
    echo "## Lookup of one key"
    echo
    echo "The key is the last row of the table (RecNo 2000 / IfIndex 50 in the 100,000-row files, RecNo 20000 /"
    echo "IfIndex 50 in huge-indexed), the worst case for a scan. mdb-sql runs the program's own query"
    echo "(\`echo \"SELECT * FROM VLAN WHERE RecNo=.. AND IfIndex=..\" | mdb-sql -P -H -F FILE\`); the node script"
    echo "bench/mdb_reader_lookup.mjs opens the file with mdb-reader, reads the columns the trap needs and takes the"
    echo "first row with that RecNo and IfIndex (mdb-reader has no query and no index). Every tool found the same row."
    echo
    echo "*ours, lookup* is the time of LookupInterface with CreateReportDatabase, the program's own path (the reader"
    echo "runs in a child process of its own), measured inside bench/lookup_once.cpp; *ours, whole process* is that"
    echo "driver's whole process, start to end, which is what mdb-sql's and node's figures are."
    echo
    echo "| database | ours, lookup | ours, whole process | mdb-sql | node mdb-reader | mdb-sql / ours lookup | mdb-sql / ours process | node / ours process |"
    echo "|---|---|---|---|---|---|---|---|"
    local database ours ours_wall sql node ratio_lookup
    for database in "${databases[@]}"; do
      ours=$(med "$database.ours.lookup_us")
      ours_wall=$(med "$database.ours.wall_us")
      sql=$(med "$database.mdbsql.wall_us")
      node=$(med "$database.node.wall_us")
      ratio_lookup=$(ratio "$sql" "$ours")
      echo "| $database | $(ms "$ours") | $(ms "$ours_wall") | $(ms "$sql") | $(ms "$node") | $ratio_lookup | $(ratio "$sql" "$ours_wall") | $(ratio "$node" "$ours_wall") |"
    done
    echo
    if [ -s "$results/big-plain.inproc.lookup_us" ]; then
      echo "The reader alone, in the driver's own process (\`vorbaxen_lookup_once --in-process\`, no child process):"
      echo
      echo "| database | reader in process, lookup | whole process | node mdb-reader, inside the script |"
      echo "|---|---|---|---|"
      for database in "${databases[@]}"; do
        echo "| $database | $(ms "$(med "$database.inproc.lookup_us")") | $(ms "$(med "$database.inproc.wall_us")") | $(ms "$(med "$database.node.lookup_us")") |"
      done
      echo
    fi
    # The lookup's own CPU, warm, from the Google Benchmark run (its CPU column, in microseconds).
    bench_cpu() { awk -v name="Lookup/in-process/$1" '$1 == name { print $4 }' "$results/google-benchmark.txt"; }
    local big_pages huge_pages big_cpu huge_cpu sql_cpu above_floor
    big_pages=$(cat "$results/big-indexed.pages")
    huge_pages=$(cat "$results/huge-indexed.pages")
    big_cpu=$(bench_cpu big-indexed)
    huge_cpu=$(bench_cpu huge-indexed)
    sql_cpu=$(med huge-indexed.mdbsql.cpu_us)
    above_floor=$(med run.ours.above_floor_us)
    echo "The indexed lookup against the file's size, and mdb-sql's CPU for the same query against what a whole run"
    echo "spends above the sleep floor (its median, from the next section). Pages read are the whole pages the"
    echo "in-process lookup reads from Reports.mdb, opening and the catalog included (strace); the lookup's CPU is the"
    echo "in-process reader's in the Google Benchmark run below."
    echo
    echo "| figure | huge-indexed | big-indexed | huge / big | goal | met |"
    echo "|---|---|---|---|---|---|"
    echo "| pages read by the indexed lookup | $huge_pages | $big_pages | $(ratio "$huge_pages" "$big_pages") | ≤ 1.3 | $(meets "$(ratio "$huge_pages" "$big_pages")" 1.3 le) |"
    echo "| CPU of the indexed lookup, in process | ${huge_cpu} µs | ${big_cpu} µs | $(ratio "$huge_cpu" "$big_cpu") | ≤ 1.3 | $(meets "$(ratio "$huge_cpu" "$big_cpu")" 1.3 le) |"
    echo "| mdb-sql's CPU (whole process) | $(ms_spread huge-indexed.mdbsql.cpu_us) | $(ms_spread big-indexed.mdbsql.cpu_us) | | | |"
    echo "| ours, whole lookup process (isolated reader) CPU | $(ms_spread huge-indexed.ours.cpu_us) | $(ms_spread big-indexed.ours.cpu_us) | | | |"
    echo
    echo "| figure | mdb-sql on huge-indexed | our run above the sleep floor | ratio |"
    echo "|---|---|---|---|"
    echo "| CPU time | $(ms "$sql_cpu") | $(ms "$above_floor") | $(ratio "$sql_cpu" "$above_floor") |"
    local static_above_floor
    static_above_floor=$(med run.static.above_floor_us)
    echo "| CPU time, static build | $(ms "$sql_cpu") | $(ms "$static_above_floor") | $(ratio "$sql_cpu" "$static_above_floor") |"
    echo
    echo "Rows found (IpAddr|IfDescr): $(for d in "${databases[@]}"; do echo -n "$d ours \`$(cat "$results/$d.ours.row")\`, mdb-sql \`$(cat "$results/$d.mdbsql.row")\`, node \`$(cat "$results/$d.node.row")\`; "; done)"
    echo
    fi
    echo "## A whole run against one snmptrap send and against the sleep floor"
    echo
    echo "\`vorbaxen examples/sample linkDown 12 3\` (a copy of the Release binary in an empty directory, so no debug"
    echo "log; *package flags* is the same program built with the flags of debian/rules, *static* the same built with"
    echo "\`-DVORBAXEN_STATIC=ON\`) against \`snmptrap\` sending the same trap"
    echo "(\`SNMPCONFPATH\` an empty directory, \`SNMP_PERSISTENT_DIR\` a fresh temporary one, \`MIBS=\` and \`MIBDIRS=\`"
    echo "empty), and against *the sleep floor*: bench/pause_floor.cpp, linked statically, which does nothing but the run's"
    echo "three pauses (50, 50 and 25 sleeps, each to its mark at the pause's start + k × 20 ms, each followed by a look at"
    echo "the pending signals) and one datagram to port 162 after the first pause. Each run in a network namespace of its"
    echo "own with the driver listening on 127.0.0.1:162, measured from the stamp just before its execve. CPU time is user +"
    echo "system summed over the process and every process it starts (the reader's child included); peak memory is the"
    echo "largest peak resident set of any one of them (getrusage's ru_maxrss). The five run one after another in each"
    echo "repetition; each ratio is taken within a repetition, so the load of the moment cancels out of it. Every"
    echo "figure is the median of the $repetitions repetitions, with the middle half of them (25th–75th percentile)"
    echo "in brackets. The rest of the machine kept $(load_of run.load) busy meanwhile."
    echo
    local snmp_cpu
    snmp_cpu=$(med run.snmptrap.cpu_us)
    echo "| figure | ours | theirs | ours / theirs |"
    echo "|---|---|---|---|"
    echo "| CPU time of the whole run | $(ms_spread run.ours.cpu_us) | snmptrap $(ms_spread run.snmptrap.cpu_us) | $(ratio_spread run.ours.over_snmptrap) |"
    echo "| CPU time, package flags | $(ms_spread run.package.cpu_us) | snmptrap | $(ratio_spread run.package.over_snmptrap) |"
    echo "| CPU time, static build | $(ms_spread run.static.cpu_us) | snmptrap | $(ratio_spread run.static.over_snmptrap) |"
    echo "| CPU time of the sleep floor | | $(ms_spread run.floor.cpu_us) | floor / snmptrap $(ratio_spread run.floor.over_snmptrap) |"
    echo "| run CPU above the sleep floor | $(ms_spread run.ours.above_floor_us) | snmptrap $(ms "$snmp_cpu") | $(ratio_spread run.ours.above_floor_over_snmptrap) |"
    echo "| run CPU above the sleep floor, package flags | $(ms_spread run.package.above_floor_us) | snmptrap | $(ratio_spread run.package.above_floor_over_snmptrap) |"
    echo "| run CPU above the sleep floor, static build | $(ms_spread run.static.above_floor_us) | snmptrap | $(ratio_spread run.static.above_floor_over_snmptrap) |"
    echo "| datagram at the listener, from the start | $(late_spread run.ours.datagram_late_us 1000) | floor $(late_spread run.floor.datagram_late_us 1000) | |"
    echo "| the same, package flags | $(late_spread run.package.datagram_late_us 1000) | | |"
    echo "| the same, static build | $(late_spread run.static.datagram_late_us 1000) | | |"
    echo "| end of the run, from the start | $(late_spread run.ours.end_late_us 2500) | floor $(late_spread run.floor.end_late_us 2500) | |"
    echo "| the same, package flags | $(late_spread run.package.end_late_us 2500) | | |"
    echo "| the same, static build | $(late_spread run.static.end_late_us 2500) | | |"
    echo "| peak resident memory | $(mb_spread run.ours.rss_kb) | snmptrap $(mb_spread run.snmptrap.rss_kb) | $(ratio_spread run.ours.rss_over_snmptrap) |"
    echo "| peak resident memory, package flags | $(mb_spread run.package.rss_kb) | | |"
    echo "| peak resident memory, static build | $(mb_spread run.static.rss_kb) | snmptrap | $(ratio_spread run.static.rss_over_snmptrap) |"
    echo "| static build against the normal one: CPU | $(ms_spread run.static.cpu_us) | normal $(ms_spread run.ours.cpu_us) | $(ratio_spread run.static.over_ours) |"
    echo "| static build against the normal one: peak memory | $(mb_spread run.static.rss_kb) | normal $(mb_spread run.ours.rss_kb) | $(ratio_spread run.static.rss_over_ours) |"
    echo "| snmptrap: wall time, datagram | | $(ms_spread run.snmptrap.wall_us), $(ms_spread run.snmptrap.datagram_us) | |"
    echo "| datagram size | $(med run.ours.datagram_bytes) bytes | snmptrap $(med run.snmptrap.datagram_bytes) bytes | |"
    echo
    echo "For scale, measured the same way: \`/bin/true\` costs $(ms_spread run.true.cpu_us) of CPU and $(mb "$(med run.true.rss_kb)"),"
    echo "the floor of any process on this machine."
    echo
    local slots
    slots=$(cat "$results/lateness.slots" 2>/dev/null || echo "?")
    echo "### Lateness over many runs"
    echo
    echo "A median of lateness passes while one run in three is late, so lateness is counted over $(wc -l <"$results/lateness.package.datagram_late_us") runs of each:"
    echo "the package-flags build, the static build and the floor's skeleton took turns in each of $slots slots that ran"
    echo "at once, each run in a network namespace of its own with its own listener (a run sleeps almost all of its"
    echo "2.5 s, so the slots hardly load each other, and the skeleton meets the same machine as the program). The rest"
    echo "of the machine kept $(load_of lateness.load) busy meanwhile. The skeleton's share is what the machine"
    echo "itself allows: a run cannot be on time more often than a program that does nothing but the pauses."
    echo
    echo "| figure | package flags | static build | the floor's skeleton |"
    echo "|---|---|---|---|"
    echo "| datagram within 1000 ms + 5 ms | $(share lateness.package.datagram_late_us 5000) | $(share lateness.static.datagram_late_us 5000) | $(share lateness.floor.datagram_late_us 5000) |"
    echo "| datagram's lateness | $(us_spread lateness.package.datagram_late_us) | $(us_spread lateness.static.datagram_late_us) | $(us_spread lateness.floor.datagram_late_us) |"
    echo "| run's end within 2500 ms + 6 ms | $(share lateness.package.end_late_us 6000) | $(share lateness.static.end_late_us 6000) | $(share lateness.floor.end_late_us 6000) |"
    echo "| end's lateness | $(us_spread lateness.package.end_late_us) | $(us_spread lateness.static.end_late_us) | $(us_spread lateness.floor.end_late_us) |"
    echo
    local small_size prefix
    small_size=$(cat "$results/burst.small_size" 2>/dev/null || echo 100)
    # What a run costs above the skeleton, burst by burst: the figure that
    # the skeleton's own changing cost does not move.
    for prefix in burst burst.small; do
      for name in ours package static; do
        paste "$results/$prefix.$name.cpu_per_run_us" "$results/$prefix.floor.cpu_per_run_us" |
          awk '{ print $1 - $2 }' >"$results/$prefix.$name.above_floor_per_run_us"
      done
    done
    echo "### $burst_size runs started at once"
    echo
    echo "bench/burst.cpp starts $burst_size copies of the same command at once (posix_spawn in a loop) and waits for them"
    echo "all, under the driver as above, in one namespace with one listener: CPU is summed over every copy and its"
    echo "reader, wall time is from the stamp before the burst's execve until the last of all their processes has ended"
    echo "and been reaped. The floor is $burst_size sleep skeletons. Median of $bursts bursts, the middle half in brackets;"
    echo "each burst's load is the rest of the machine's, measured around it."
    echo
    echo "| figure | ours | the floor's skeletons | ours / floor | load |"
    echo "|---|---|---|---|---|"
    echo "| CPU time | $(s_spread burst.ours.cpu_us) | $(s_spread burst.floor.cpu_us) | $(ratio_spread burst.ours.cpu_over_floor) | $(load_of burst.ours.load) |"
    echo "| CPU time, package flags | $(s_spread burst.package.cpu_us) | | $(ratio_spread burst.package.cpu_over_floor) | $(load_of burst.package.load) |"
    echo "| CPU time, static build | $(s_spread burst.static.cpu_us) | | $(ratio_spread burst.static.cpu_over_floor) | $(load_of burst.static.load) |"
    echo "| wall time | $(s_spread burst.ours.wall_us) | $(s_spread burst.floor.wall_us) | $(ratio_spread burst.ours.wall_over_floor) | |"
    echo "| wall time, package flags | $(s_spread burst.package.wall_us) | | $(ratio_spread burst.package.wall_over_floor) | |"
    echo "| wall time, static build | $(s_spread burst.static.wall_us) | | $(ratio_spread burst.static.wall_over_floor) | |"
    echo
    echo "The ratio is taken against the skeletons' cost, and that cost per run is not fixed: it falls as more run at"
    echo "once and moves with what the rest of the machine does, so the ratio moves with it, while what a run costs"
    echo "above the skeleton moves far less. CPU per run, alone (the whole-run figures above), $small_size at once and"
    echo "$burst_size at once, with the ratio to the skeleton and the cost above it at each:"
    echo
    echo "| CPU per run | alone | $small_size at once | $burst_size at once | / skeleton alone | / skeleton, $small_size | / skeleton, $burst_size | above the skeleton, alone | above, $small_size | above, $burst_size |"
    echo "|---|---|---|---|---|---|---|---|---|---|"
    local name label
    for name in floor ours package static; do
      case $name in
      floor) label="the floor's skeleton" ;;
      ours) label="ours" ;;
      package) label="ours, package flags" ;;
      static) label="ours, static build" ;;
      esac
      if [ "$name" = floor ]; then
        echo "| $label | $(ms "$(med run.floor.cpu_us)") | $(ms "$(med burst.small.floor.cpu_per_run_us)") | $(ms "$(med burst.floor.cpu_per_run_us)") | | | | | | |"
      else
        echo "| $label | $(ms "$(med "run.$name.cpu_us")") | $(ms "$(med "burst.small.$name.cpu_per_run_us")") | $(ms "$(med "burst.$name.cpu_per_run_us")") | $(ratio "$(med "run.$name.cpu_us")" "$(med run.floor.cpu_us)") | $(ratio_spread "burst.small.$name.cpu_over_floor") | $(ratio_spread "burst.$name.cpu_over_floor") | $(ms "$(med "run.$name.above_floor_us")") | $(ms "$(med "burst.small.$name.above_floor_per_run_us")") | $(ms "$(med "burst.$name.above_floor_per_run_us")") |"
      fi
    done
    echo
    echo "Each burst of $burst_size with its load, in the order they ran (the skeleton's burst right after the program's):"
    echo
    echo "| burst | load (CPUs), package flags / skeletons | ours / floor | package flags / floor | static / floor | skeleton's CPU per run | package flags above the skeleton, per run |"
    echo "|---|---|---|---|---|---|---|"
    local index
    for ((index = 1; index <= $(wc -l <"$results/burst.floor.cpu_us"); ++index)); do
      echo "| $index | $(sed -n "${index}p" "$results/burst.package.load") / $(sed -n "${index}p" "$results/burst.floor.load") | $(sed -n "${index}p" "$results/burst.ours.cpu_over_floor" | xargs printf '%.2f') | $(sed -n "${index}p" "$results/burst.package.cpu_over_floor" | xargs printf '%.2f') | $(sed -n "${index}p" "$results/burst.static.cpu_over_floor" | xargs printf '%.2f') | $(ms "$(sed -n "${index}p" "$results/burst.floor.cpu_per_run_us")") | $(ms "$(sed -n "${index}p" "$results/burst.package.above_floor_per_run_us")") |"
    done
    echo
    echo "### Where the time to the datagram goes"
    echo
    echo "System-call times from \`strace -f -ttt -T\`, median of 5 runs of the normal build (strace slows every call a"
    echo "little): from the start to the first sleep $(ms "$(med pause.start_to_first_sleep_us)") (start-up, lookup, opening the agent); the"
    echo "first pause, from its first sleep's call to its 50th sleep's end, 1000 ms + $(ms "$(med pause.first_pause_over_us)"); from there to the"
    echo "send $(ms "$(med pause.end_to_send_us)"). $(med pause.sleeps) sleeps were counted in the run."
    echo
    echo "## Files a successful run writes"
    echo
    echo "Every file or directory a process created, or opened for writing, in one successful run (strace -f of"
    echo "open, openat, creat, mkdir, rename, link, truncate; failed calls and /dev/null, which the reader's child"
    echo "takes for its standard streams, left out), and what was left afterwards in its private HOME, configuration"
    echo "and state directories and the program's directory."
    echo
    echo "| tool | written (strace) | left behind |"
    echo "|---|---|---|"
    local tool
    # shellcheck disable=SC2016 # the backticks are Markdown's
    list() { if [ -s "$1" ]; then sed 's/.*/`&`/' "$1" | paste -sd, - | sed 's/,/, /g'; else echo "none"; fi; }
    for tool in ours snmptrap; do
      echo "| $([ $tool = ours ] && echo vorbaxen || echo snmptrap) | $(list "$results/files.$tool.trace") | $(list "$results/files.$tool.left") |"
    done
    echo
    if [ -s "$results/google-benchmark.txt" ]; then
    echo "## In-process work (Google Benchmark)"
    echo
    echo "\`$build_name/bench/vorbaxen_benchmarks\`: the lookup of the same keys through the isolated reader and,"
    echo "where named so, the in-process reader with and without the index; composing the demo trap and encoding it."
    echo "Its CPU column is the benchmark process's own: the isolated reader's work is done in the child and shows"
    echo "only in the Time column."
    echo
    echo '```'
    grep -E '^(Benchmark|-|Lookup|Trap)' "$results/google-benchmark.txt" || true
    echo '```'
    echo
    fi
    # The findings on what costs the time are written by hand in the report
    # itself; a new report keeps them as they stand.
    if [ -n "$analysis" ]; then
      printf '%s\n\n' "$analysis"
    fi
    echo "## How to run"
    echo
    echo "- \`sudo bench/compare.sh [REPETITIONS]\` builds a Release tree in build-bench (or \`VORBAXEN_BENCH_BUILD\`) with"
    echo "  \`-DVORBAXEN_BUILD_BENCHMARKS=ON\` when needed, installs mdb-reader $mdb_reader_version with npm into"
    echo "  \`build-bench/bench-node\`, unpacks the databases into \`build-bench/bench-data\` (or \`VORBAXEN_BENCH_DATA\`),"
    echo "  reusing a copy while the .gz is unchanged, and writes this file. Root is needed for the network namespace and"
    echo "  port 162; the raw samples are kept in \`build-bench/bench-results\`. It also builds the program with"
    echo "  \`-DVORBAXEN_STATIC=ON\` in build-bench-static (or \`VORBAXEN_BENCH_STATIC_BUILD\`) and with the flags of"
    echo "  debian/rules in build-bench-package (or \`VORBAXEN_BENCH_PACKAGE_BUILD\`). \`VORBAXEN_BENCH_BURSTS\`,"
    echo "  \`VORBAXEN_BENCH_BURST_SIZE\` and \`VORBAXEN_BENCH_SMALL_BURST\` set the number of bursts and the runs in the"
    echo "  big and the small one (5, 1000 and 100); \`VORBAXEN_BENCH_LATENESS_RUNS\` and \`VORBAXEN_BENCH_LATENESS_SLOTS\`"
    echo "  the runs of each build whose lateness is counted and how many run at once (200 and 5);"
    echo "  \`VORBAXEN_BENCH_LOOKUPS=0\` leaves the lookups out. A quick look is"
    echo "  \`VORBAXEN_BENCH_BURSTS=1 VORBAXEN_BENCH_LATENESS_RUNS=10 bench/compare.sh 3\`. \`bench/compare.sh --report-only\`"
    echo "  writes this file again from the samples of the last run."
    echo "- \`build-bench/bench/vorbaxen_benchmarks\` runs the Google Benchmark part alone (\`--benchmark_filter=Lookup\`)."
    echo "- \`build-bench/bench/vorbaxen_lookup_once [--in-process|--full-scan] DIR RECNO IFINDEX\` prints one lookup's"
    echo "  microseconds and the row found; \`build-bench/bench/vorbaxen_bench_driver\` (its usage with no arguments) runs"
    echo "  the timed parts alone, \`--parts check\` only the \`--check\` comparison, writing raw samples to \`--results\`."
    echo "- Nothing here is part of ctest: the benchmarks time, the tests check."
  } >"$output"
}

if [ "${1:-}" = --counts ]; then
  shift
  counts "$@"
  exit 0
fi

results=$build/bench-results
if [ "${1:-}" = --report-only ]; then
  # Writes the report again from the samples of the last run, after the
  # findings beside the script were edited.
  [ -s "$results/run.ours.cpu_us" ] || fail "no samples in $results: run the comparison first"
  repetitions=$(wc -l <"$results/run.ours.cpu_us")
  check_repetitions=$(wc -l <"$results/check.huge.cpu_us")
  bursts=$(wc -l <"$results/burst.ours.cpu_us")
  burst_size=$(cat "$results/burst.size")
else
  [ "$(id -u)" -eq 0 ] || fail "run as root (network namespaces and port 162)"
  repetitions=${1:-21}
  prepare
  rm -rf "$results"
  mkdir -p "$results"
  measure
  unshare --net -- bash "${BASH_SOURCE[0]}" --counts "$results"
fi
build_name=$(realpath --relative-to="$repo" "$build" 2>/dev/null || echo "$build")
write_report "$results"
echo "wrote $output" >&2
