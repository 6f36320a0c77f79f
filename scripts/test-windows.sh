#!/usr/bin/env bash
# Builds the Windows program and its tests with the mingw toolchain and runs
# the tests under wine. Exits non-zero on any failure; exits 0 with a message
# when the cross tools cannot be installed here (status 0 there, so that
# scripts/test.sh goes on; set VORBAXEN_REQUIRE_WINDOWS=1 to fail instead).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VORBAXEN_WINDOWS_BUILD_DIR:-build-win}
jobs=$(nproc)

skip() {
  echo "test-windows: skipped: $*"
  [ "${VORBAXEN_REQUIRE_WINDOWS:-0}" = 1 ] && exit 1
  exit 0
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# ---- Tools ---------------------------------------------------------------
packages=(g++-mingw-w64-i686 googletest wine wine32:i386 cmake ninja-build)
missing=()
for package in "${packages[@]}"; do installed "$package" || missing+=("$package"); done
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing ${missing[*]} and not root"
  echo "test-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386 || skip "cannot add the i386 architecture"
  fi
  apt-get update -qq || skip "apt-get update failed"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || skip "cannot install ${missing[*]}"
fi
command -v wine >/dev/null || skip "wine is not on PATH"

toolchain=$PWD/cmake/toolchain-i686-w64-mingw32.cmake

# ---- GoogleTest, built once from Debian's sources --------------------------
gtest_prefix=$PWD/$build/googletest-install
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" >/dev/null
  cmake --build "$build/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/googletest" >/dev/null
fi

# ---- Wine prefixes, fresh for every run ------------------------------------
# The tests run as an unprivileged user where there is one: run by root, wine
# lets every file be written, read-only ones included, which Windows never does.
runner=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
wine_root=$(mktemp -d /tmp/vorbaxen-wine-XXXXXX)
cleanup() {
  for prefix in "$wine_root"/system "$wine_root"/fake-ado; do
    [ -d "$prefix" ] && WINEPREFIX=$prefix "${runner[@]}" wineserver -k 2>/dev/null || true
  done
  rm -rf "$wine_root"
}
trap cleanup EXIT
[ ${#runner[@]} -gt 0 ] && chown nobody "$wine_root"

export WINEDEBUG=-all WINEARCH=win32 WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps a home directory of its own for the user that runs it.
export HOME=$wine_root

make_prefix() {
  local prefix=$1
  WINEPREFIX=$prefix "${runner[@]}" wineboot -i >/dev/null 2>&1
  # The null graphics driver: windows can be made without a display.
  WINEPREFIX=$prefix "${runner[@]}" wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX=$prefix "${runner[@]}" wineserver -w
}

make_prefix "$wine_root/system" &
make_prefix "$wine_root/fake-ado" &

# ---- Build, meanwhile --------------------------------------------------------
cmake -S . -B "$build/main" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_PREFIX_PATH="$gtest_prefix" \
  -DVORBAXEN_WINEPREFIX="$wine_root/system" -DVORBAXEN_WINEPREFIX_FAKE_ADO="$wine_root/fake-ado" >/dev/null
cmake --build "$build/main" -j "$jobs"
wait

# In the second prefix ADODB.Connection is the fake that the tests built.
registration="Z:$(echo "$PWD/$build/main/tests/win32/fake_ado.reg" | tr / '\\')"
WINEPREFIX=$wine_root/fake-ado "${runner[@]}" wine regedit /s "$registration"
WINEPREFIX=$wine_root/fake-ado "${runner[@]}" wineserver -w

# ctest writes its records, and discovers the test cases, in the build tree.
[ ${#runner[@]} -gt 0 ] && chown -R nobody "$build/main"
WINEPREFIX=$wine_root/system "${runner[@]}" ctest --test-dir "$build/main" -j "$jobs" --output-on-failure
