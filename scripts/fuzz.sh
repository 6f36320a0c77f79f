#!/usr/bin/env bash
# Builds the libFuzzer harnesses under fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each of them for SECONDS seconds, all
# four at once. Corpora, findings and logs live outside the source tree, in
# VORBAXEN_FUZZ_DIR (default: $TMPDIR/vorbaxen-fuzz), and grow from run to
# run; the seeds are copied there first. Prints the executions and findings of
# each harness and exits non-zero when any harness found something.
#
#   scripts/fuzz.sh 20                        # the short run of scripts/test.sh
#   VORBAXEN_FUZZ_FORK=4 scripts/fuzz.sh 600  # a long run, four processes each
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

seconds=${1:?usage: scripts/fuzz.sh SECONDS}
case $seconds in '' | *[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac

vorbaxen_install_missing "${vorbaxen_fuzz_packages[@]}"

build=${VORBAXEN_FUZZ_BUILD_DIR:-build-fuzz}
work=${VORBAXEN_FUZZ_DIR:-${TMPDIR:-/tmp}/vorbaxen-fuzz}
fork=${VORBAXEN_FUZZ_FORK:-0}
source_dir=$PWD

echo "== fuzz build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORBAXEN_FUZZ=ON -DVORBAXEN_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# The harness's name, its longest input, and its time limit per input. The
# lookup's reader may take up to 20 s on a file that stalls it before its
# own limits end it.
harnesses=(
  "argument_text 4096 10"
  "trap 4096 10"
  "lookup 524288 60"
  "jet_reader 524288 10"
)
# VORBAXEN_FUZZ_ONLY="trap lookup" runs those alone.
if [ -n "${VORBAXEN_FUZZ_ONLY:-}" ]; then
  chosen=()
  for entry in "${harnesses[@]}"; do
    for wanted in $VORBAXEN_FUZZ_ONLY; do [ "${entry%% *}" = "$wanted" ] && chosen+=("$entry"); done
  done
  harnesses=("${chosen[@]}")
fi

seed() {
  local name=$1 corpus=$2
  if [ -d "fuzz/corpus/$name" ]; then cp -n fuzz/corpus/"$name"/* "$corpus"/; fi
  if [ "$name" = lookup ] || [ "$name" = jet_reader ]; then
    cp -n examples/sample/Reports.mdb "$corpus/example-sample"
    local file label
    while IFS= read -r file; do
      label=${file#tests/fixtures/}
      label=${label%/Reports.mdb}
      cp -n "$file" "$corpus/fixture-${label//\//-}"
    done < <(find tests/fixtures -name Reports.mdb -size -512k | sort)
  fi
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$source_dir/tests/sanitizer/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

pids=()
for entry in "${harnesses[@]}"; do
  read -r name max_len timeout <<<"$entry"
  corpus=$work/corpus/$name
  findings=$work/findings/$name
  mkdir -p "$corpus" "$findings" "$work/logs"
  seed "$name" "$corpus"
  log=$work/logs/$name.log
  : >"$log"
  touch "$log.start"
  (
    set +e
    binary=$build/fuzz/${name}_fuzzer
    # Every input that once failed must pass before new ones are sought.
    mapfile -t regressions < <(find "fuzz/regressions/$name" -type f ! -name '*.md' 2>/dev/null | sort)
    if [ ${#regressions[@]} -gt 0 ]; then
      "$binary" -timeout="$timeout" "${regressions[@]}" >>"$log" 2>&1 || exit 1
    fi
    options=(-max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" -print_final_stats=1
             -artifact_prefix="$findings/")
    if [ "$fork" -gt 0 ]; then options+=(-fork="$fork" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1); fi
    # Runs from the work directory: fork mode writes its temporary files there.
    cd "$work" && "$source_dir/$binary" "${options[@]}" "$corpus" >>"$log" 2>&1
  ) &
  pids+=($!)
done

status=0
index=0
for entry in "${harnesses[@]}"; do
  read -r name _ <<<"$entry"
  result=0
  wait "${pids[$index]}" || result=$?
  index=$((index + 1))
  log=$work/logs/$name.log
  # A count that a log lacks is no failure of the script.
  executions=$( (grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" || true) | awk '{s += $2} END {print s + 0}')
  if [ "$fork" -gt 0 ]; then
    executions=$( (grep -o '^#[0-9]*: cov' "$log" || true) | tail -1 | tr -dc 0-9)
  fi
  rate=$( (grep -o 'exec/s:* [0-9]*' "$log" || true) | tail -1 | awk '{print $2}')
  corpus_files=$(find "$work/corpus/$name" -type f | wc -l)
  found=$(find "$work/findings/$name" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
    -o -name 'oom-*' \) -newer "$log.start" 2>/dev/null | wc -l)
  echo "$name: ${executions:-0} executions, ${rate:-?} exec/s, corpus $corpus_files files, exit $result," \
    "findings: $found (in $work/findings/$name)"
  if [ "$result" -ne 0 ] || [ "$found" -gt 0 ]; then
    status=1
    grep -E '^(SUMMARY|==[0-9]+==ERROR|[a-z_]+_fuzzer: )' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit $status
