#!/usr/bin/env bash
# Builds the Windows releases, vorbaxen-VERSION-win64.zip and
# vorbaxen-VERSION-win32.zip, into VORBAXEN_RELEASE_DIR (default
# build-release/), each from a Release build of its own below that directory.
# VERSION is the project's version, which CMakeLists.txt takes from
# debian/changelog. Needs the mingw-w64 cross compilers and mandoc (the Windows
# stage of scripts/test.sh installs them).
set -euo pipefail
cd "$(dirname "$0")/.."

release_dir=${VORBAXEN_RELEASE_DIR:-build-release}
case $release_dir in /*) ;; *) release_dir=$PWD/$release_dir ;; esac
mkdir -p "$release_dir"

for architecture in x86_64:win64 i686:win32; do
  processor=${architecture%%:*} kind=${architecture#*:}
  build=$release_dir/build-$kind
  # Stripped: the symbols help nobody who downloads the program.
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$processor-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DVORBAXEN_BUILD_TESTS=OFF -DCMAKE_EXE_LINKER_FLAGS=-s >/dev/null
  cmake --build "$build" --target vorbaxen_release -j "$(nproc)" >/dev/null
  for zip in "$build"/vorbaxen-*-"$kind".zip; do
    cp "$zip" "$release_dir/"
    echo "$release_dir/$(basename "$zip")"
  done
done
