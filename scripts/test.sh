#!/usr/bin/env bash
# Builds the project and runs its tests, in stages; with no stage named, all
# of them in this order. Each stage installs the Debian packages it lacks
# (saying first what and why), or skips, saying why, where it cannot. Exits
# non-zero on any failure; a stage skipped for want of its tools counts as a
# failure only with VORBAXEN_REQUIRE_ALL=1 (what CI sets).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

all_stages=(normal sanitize fuzz package windows)

usage() {
  cat <<'EOF'
usage: scripts/test.sh [STAGE...]

Stages (none named: all of them, in this order):
  normal    the normal build and every test of it (ctest)
  sanitize  a build with AddressSanitizer and UndefinedBehaviorSanitizer and
            its tests
  fuzz      a short run of every fuzzing harness (VORBAXEN_FUZZ_SECONDS,
            default 20; 0 skips it)
  package   builds the Debian package and tries it in a throwaway Debian root
            (needs root; this machine's packages are left alone)
  windows   the 32-bit and 64-bit Windows builds (mingw-w64), their tests under
            wine, and the Windows releases

Without root the network tests run in a user namespace of their own; a stage
whose packages are missing and cannot be installed is skipped, which is a
failure with VORBAXEN_REQUIRE_ALL=1.
Environment: VORBAXEN_BUILD_DIR (default "build"; the other stages use it
with a suffix), VORBAXEN_FUZZ_SECONDS, VORBAXEN_REQUIRE_ALL.
EOF
}

stages=()
for argument in "$@"; do
  case $argument in
    -h | --help) usage; exit 0 ;;
    normal | sanitize | fuzz | package | windows) stages+=("$argument") ;;
    *) echo "scripts/test.sh: unknown stage \"$argument\"" >&2; usage >&2; exit 2 ;;
  esac
done
[ ${#stages[@]} -gt 0 ] || stages=("${all_stages[@]}")

jobs=$(nproc)
build=${VORBAXEN_BUILD_DIR:-build}
export VORBAXEN_REQUIRE_ALL=${VORBAXEN_REQUIRE_ALL:-0}
skipped=()

# A stage that cannot have its tools: one line, and a pass unless all stages
# are required.
skip_stage() {
  local stage=$1
  shift
  echo "$stage: skipped: $*"
  skipped+=("$stage")
  if [ "$VORBAXEN_REQUIRE_ALL" = 1 ]; then
    echo "$stage: VORBAXEN_REQUIRE_ALL=1: a skipped stage is a failure" >&2
    exit 1
  fi
}

# Installs what a stage lacks, saying first what, how much and why; returns
# non-zero (having said why) where that cannot be done.
stage_needs() {
  local stage=$1 size=$2 why=$3
  shift 3
  local missing
  mapfile -t missing < <(vorbaxen_missing "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    skip_stage "$stage" "missing ${missing[*]} (run as root to install them, or apt-get install them)"
    return 1
  fi
  echo "$stage: installing ${missing[*]} (about $size), $why"
  vorbaxen_apt_install "${missing[@]}" || { skip_stage "$stage" "cannot install ${missing[*]}"; return 1; }
}

run_normal() {
  stage_needs normal "500 MB" "for the build and the tests" "${vorbaxen_packages[@]}" || return 0
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build "$build" -j "$jobs"
  ctest --test-dir "$build" -j "$jobs" --output-on-failure
}

run_sanitize() {
  stage_needs sanitize "500 MB" "for the build and the tests" "${vorbaxen_packages[@]}" || return 0
  cmake -S . -B "$build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORBAXEN_SANITIZE=ON
  cmake --build "$build-sanitize" -j "$jobs"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    ctest --test-dir "$build-sanitize" -j "$jobs" --output-on-failure
}

# A short, bounded run of every harness; a long one is scripts/fuzz.sh with
# more seconds.
run_fuzz() {
  local seconds=${VORBAXEN_FUZZ_SECONDS:-20}
  if [ "$seconds" -eq 0 ]; then
    echo "fuzz: skipped: VORBAXEN_FUZZ_SECONDS=0"
    return 0
  fi
  stage_needs fuzz "300 MB" "clang and its libFuzzer runtime, for the harnesses" "${vorbaxen_fuzz_packages[@]}" ||
    return 0
  scripts/fuzz.sh "$seconds"
}

run_package() {
  if [ "$(id -u)" -ne 0 ]; then
    skip_stage package "needs root: it builds a throwaway Debian root with mmdebstrap and enters it"
    return 0
  fi
  echo "package: builds the vorbaxen package and tries it in a throwaway Debian root, leaving this" \
    "machine's packages alone; scripts/package-test.sh first installs the packaging tools it lacks"
  VORBAXEN_BUILD_DIR="$build" scripts/package-test.sh
}

# The script installs its tools, or skips saying why, itself.
run_windows() {
  VORBAXEN_WINDOWS_BUILD_DIR="$build-windows" scripts/test-windows.sh
}

for stage in "${stages[@]}"; do
  echo "== $stage"
  started=$SECONDS
  "run_$stage"
  echo "== $stage: done in $((SECONDS - started)) s"
done
if [ ${#skipped[@]} -gt 0 ]; then echo "skipped stages: ${skipped[*]}"; fi
