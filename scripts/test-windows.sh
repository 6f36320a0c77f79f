#!/usr/bin/env bash
# Builds the Windows program and its tests with the mingw toolchain and runs
# the tests under wine. Exits non-zero on any failure; exits 0 with a message
# when the cross tools cannot be installed here (status 0 there, so that
# scripts/test.sh goes on; VORBAXEN_REQUIRE_ALL=1 or VORBAXEN_REQUIRE_WINDOWS=1
# fail instead).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

build=${VORBAXEN_WINDOWS_BUILD_DIR:-build-win}
case $build in /*) ;; *) build=$PWD/$build ;; esac
jobs=$(nproc)

skip() {
  echo "windows: skipped: $*"
  if [ "${VORBAXEN_REQUIRE_WINDOWS:-0}" = 1 ] || [ "${VORBAXEN_REQUIRE_ALL:-0}" = 1 ]; then exit 1; fi
  exit 0
}

# ---- Tools ---------------------------------------------------------------
packages=(g++-mingw-w64-i686 googletest wine wine32:i386 cmake ninja-build)
mapfile -t missing < <(vorbaxen_missing "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing ${missing[*]} (run as root to install them, or apt-get install them)"
  add_architecture=no
  dpkg --print-foreign-architectures | grep -qx i386 || add_architecture=yes
  echo "windows: installing ${missing[*]} (about 1.1 GB)$([ $add_architecture = yes ] && echo ", adding the i386 architecture"):" \
    "the 32-bit cross compiler, and wine to run its tests"
  if [ $add_architecture = yes ]; then dpkg --add-architecture i386 || skip "cannot add the i386 architecture"; fi
  vorbaxen_apt_install "${missing[@]}" || skip "cannot install ${missing[*]}"
fi
command -v wine >/dev/null || skip "wine is not on PATH"

toolchain=$PWD/cmake/toolchain-i686-w64-mingw32.cmake

# ---- GoogleTest, built once from Debian's sources --------------------------
gtest_prefix=$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
fi

# ---- Wine prefixes, fresh for every run ------------------------------------
# The tests run as an unprivileged user where there is one: run by root, wine
# lets every file be written, read-only ones included, which Windows never does.
# That user may be unable to enter the clone (below a home directory of mode
# 0700, say), so then the tree the tests run in is built outside it, in a
# directory of its own that is handed to that user once built; its prefixes
# and home are that user's from the start.
runner=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
wine_root=$(mktemp -d /tmp/vorbaxen-wine-XXXXXX)
chmod 755 "$wine_root"
cleanup() {
  for prefix in "$wine_root"/home/system "$wine_root"/home/fake-ado; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix "${runner[@]}" wineserver -k 2>/dev/null || true; fi
  done
  rm -rf "$wine_root"
}
trap cleanup EXIT
mkdir "$wine_root/home"
[ ${#runner[@]} -eq 0 ] || chown nobody: "$wine_root/home"
source_dir=$PWD
tests_build=$build/main
[ ${#runner[@]} -eq 0 ] || tests_build=$wine_root/main

# Wine starts in its working directory, which that user may be unable to enter.
cd "$wine_root"
export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps a home directory of its own for the user that runs it.
export HOME=$wine_root/home

make_prefix() {
  local prefix=$1
  WINEPREFIX=$prefix "${runner[@]}" wineboot -i >/dev/null 2>&1
  # The null graphics driver: windows can be made without a display.
  WINEPREFIX=$prefix "${runner[@]}" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX=$prefix "${runner[@]}" wineserver -w
}

make_prefix "$HOME/system" &
make_prefix "$HOME/fake-ado" &

# ---- Build, meanwhile --------------------------------------------------------
cmake -S "$source_dir" -B "$tests_build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$gtest_prefix" \
  -DVORBAXEN_WINEPREFIX="$HOME/system" -DVORBAXEN_WINEPREFIX_FAKE_ADO="$HOME/fake-ado" >/dev/null
cmake --build "$tests_build" -j "$jobs"
wait

# ctest writes its records, and discovers the test cases, in the build tree.
[ ${#runner[@]} -eq 0 ] || chown -R nobody: "$tests_build"

# In the second prefix ADODB.Connection is the fake that the tests built.
registration="Z:$(echo "$tests_build/tests/win32/fake_ado.reg" | tr / '\\')"
WINEPREFIX=$HOME/fake-ado "${runner[@]}" wine regedit /s "$registration"
WINEPREFIX=$HOME/fake-ado "${runner[@]}" wineserver -w

WINEPREFIX=$HOME/system "${runner[@]}" ctest --test-dir "$tests_build" -j "$jobs" --output-on-failure
