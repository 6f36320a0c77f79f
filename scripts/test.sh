#!/usr/bin/env bash
# Builds the project and runs every test: once in a normal build, and once more
# with AddressSanitizer and UndefinedBehaviorSanitizer. Exits non-zero on any
# failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
vorbaxen_install_missing "${vorbaxen_packages[@]}"

jobs=$(nproc)
build=${VORBAXEN_BUILD_DIR:-build}

echo "== normal build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure

echo "== sanitizer build"
cmake -S . -B "$build-sanitize" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVORBAXEN_SANITIZE=ON
cmake --build "$build-sanitize" -j "$jobs"
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
LSAN_OPTIONS="suppressions=$PWD/tests/sanitizer/lsan.supp:print_suppressions=0" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$build-sanitize" -j "$jobs" --output-on-failure

# A short, bounded run of every fuzzing harness; VORBAXEN_FUZZ_SECONDS=0 skips
# it, and a long run is scripts/fuzz.sh with more seconds.
fuzz_seconds=${VORBAXEN_FUZZ_SECONDS:-20}
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzzing"
  scripts/fuzz.sh "$fuzz_seconds"
fi

echo "== package"
if [ "$(id -u)" -eq 0 ]; then VORBAXEN_BUILD_DIR="$build" scripts/package-test.sh; fi

# The Windows program and its tests under wine. The script skips with a
# message where the cross tools cannot be installed.
echo "== windows"
VORBAXEN_WINDOWS_BUILD_DIR="$build-windows" scripts/test-windows.sh
