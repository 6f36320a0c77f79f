#!/usr/bin/env bash
# Builds the project and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
vorbaxen_install_missing "${vorbaxen_packages[@]}"

jobs=$(nproc)
build=${VORBAXEN_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
if [ "$(id -u)" -eq 0 ]; then VORBAXEN_BUILD_DIR="$build" scripts/package-test.sh; fi
