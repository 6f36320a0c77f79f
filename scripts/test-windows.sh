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
packages=(g++-mingw-w64-i686 g++-mingw-w64-x86-64 googletest wine wine32:i386 wine64 cmake ninja-build mandoc unzip)
mapfile -t missing < <(vorbaxen_missing "${packages[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  [ "$(id -u)" -eq 0 ] || skip "missing ${missing[*]} (run as root to install them, or apt-get install them)"
  add_architecture=no
  dpkg --print-foreign-architectures | grep -qx i386 || add_architecture=yes
  echo "windows: installing ${missing[*]} (about 1.5 GB)$([ $add_architecture = yes ] && echo ", adding the i386 architecture"):" \
    "the 32-bit and 64-bit cross compilers, wine to run their tests, mandoc and unzip for the release"
  if [ $add_architecture = yes ]; then dpkg --add-architecture i386 || skip "cannot add the i386 architecture"; fi
  vorbaxen_apt_install "${missing[@]}" || skip "cannot install ${missing[*]}"
fi
command -v wine >/dev/null || skip "wine is not on PATH"
[ -x /usr/lib/wine/wine64 ] || skip "wine64 is not installed"

# Each program by its word size: the toolchain file, the wine prefixes' kind
# and the loader that runs its Windows programs (Debian keeps the 64-bit one
# out of PATH).
bits_list=(32 64)
declare -A toolchain=([32]=$PWD/cmake/toolchain-i686-w64-mingw32.cmake [64]=$PWD/cmake/toolchain-x86_64-w64-mingw32.cmake)
declare -A wine_arch=([32]=win32 [64]=win64)
declare -A wine_loader=([32]=wine [64]=/usr/lib/wine/wine64)

# The builds whose tests run: both programs with their own reader of the
# file, and the 32-bit program of the ADO build, whose tests read through
# the stand-in for ADODB.Connection.
builds=(win32 win64 win32-ado)
declare -A build_bits=([win32]=32 [win64]=64 [win32-ado]=32)
declare -A build_reader=([win32]=jet [win64]=jet [win32-ado]=ado)

# ---- GoogleTest, built once from Debian's sources --------------------------
build_googletest() {
  local bits=$1 prefix=$build/win$1/googletest-install
  [ -f "$prefix/lib/cmake/GTest/GTestConfig.cmake" ] && return 0
  cmake -S /usr/src/googletest -B "$build/win$bits/googletest" -G Ninja -DCMAKE_TOOLCHAIN_FILE="${toolchain[$bits]}" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null
  cmake --build "$build/win$bits/googletest" -j "$jobs" >/dev/null
  cmake --install "$build/win$bits/googletest" >/dev/null
}

# ---- Wine prefixes, fresh for every run ------------------------------------
# The tests run as an unprivileged user where there is one: run by root, wine
# lets every file be written, read-only ones included, which Windows never does.
# That user may be unable to enter the clone (below a home directory of mode
# 0700, say), so then the trees the tests run in are built outside it, in a
# directory of its own that is handed to that user once built; its prefixes
# and home are that user's from the start.
runner=()
if [ "$(id -u)" -eq 0 ] && id nobody >/dev/null 2>&1; then runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups --); fi
wine_root=$(mktemp -d /tmp/vorbaxen-wine-XXXXXX)
chmod 755 "$wine_root"
cleanup() {
  for prefix in "$wine_root"/home/*; do
    if [ -d "$prefix" ]; then WINEPREFIX=$prefix "${runner[@]}" wineserver -k 2>/dev/null || true; fi
  done
  rm -rf "$wine_root"
}
trap cleanup EXIT
mkdir "$wine_root/home"
[ ${#runner[@]} -eq 0 ] || chown nobody: "$wine_root/home"
source_dir=$PWD
declare -A tests_build ctest_job
for name in "${builds[@]}"; do
  tests_build[$name]=$build/$name/main
  [ ${#runner[@]} -eq 0 ] || tests_build[$name]=$wine_root/$name
done

# Wine starts in its working directory, which that user may be unable to enter.
cd "$wine_root"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
# Wine keeps a home directory of its own for the user that runs it.
export HOME=$wine_root/home

# Runs a command of wine's in the prefix of the program of that word size.
in_prefix() {
  local bits=$1 prefix=$2
  shift 2
  WINEARCH=${wine_arch[$bits]} WINEPREFIX=$prefix "${runner[@]}" "${wine_loader[$bits]}" "$@"
}

make_prefix() {
  local bits=$1 prefix=$2
  in_prefix "$bits" "$prefix" wineboot -i >/dev/null 2>&1
  # The null graphics driver: windows can be made without a display.
  in_prefix "$bits" "$prefix" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f >/dev/null 2>&1
  WINEPREFIX=$prefix "${runner[@]}" wineserver -w
}

for bits in "${bits_list[@]}"; do
  make_prefix "$bits" "$HOME/win$bits-system" &
done
make_prefix 32 "$HOME/win32-fake-ado" &

# ---- Build, meanwhile --------------------------------------------------------
for bits in "${bits_list[@]}"; do build_googletest "$bits"; done
for name in "${builds[@]}"; do
  bits=${build_bits[$name]}
  cmake -S "$source_dir" -B "${tests_build[$name]}" -G Ninja -DCMAKE_TOOLCHAIN_FILE="${toolchain[$bits]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_PREFIX_PATH="$build/win$bits/googletest-install" \
    -DVORBAXEN_WINDOWS_READER="${build_reader[$name]}" \
    -DVORBAXEN_WINEPREFIX="$HOME/win$bits-system" -DVORBAXEN_WINEPREFIX_FAKE_ADO="$HOME/win$bits-fake-ado" >/dev/null
  cmake --build "${tests_build[$name]}" -j "$jobs"
done
wait

# The builds' tests run at the same time, each into a record of its own that
# is shown once it ends: most of their time is wine starting programs.
for name in "${builds[@]}"; do
  bits=${build_bits[$name]}
  # ctest writes its records, and discovers the test cases, in the build tree.
  [ ${#runner[@]} -eq 0 ] || chown -R nobody: "${tests_build[$name]}"

  if [ "${build_reader[$name]}" = ado ]; then
    # In the second prefix ADODB.Connection is the fake that the tests built.
    registration="Z:$(echo "${tests_build[$name]}/tests/win32/fake_ado.reg" | tr / '\\')"
    in_prefix "$bits" "$HOME/win$bits-fake-ado" regedit /s "$registration"
    WINEPREFIX=$HOME/win$bits-fake-ado "${runner[@]}" wineserver -w
  fi

  WINEARCH=${wine_arch[$bits]} WINEPREFIX=$HOME/win$bits-system "${runner[@]}" \
    ctest --test-dir "${tests_build[$name]}" -j "$jobs" --output-on-failure >"$wine_root/ctest-$name.txt" 2>&1 &
  ctest_job[$name]=$!
done
# Meanwhile, the releases, and what each zip holds: the files of the source
# tree as they are, the manual page of this version, and the program of its
# word size.
check_release() {
  local release=$build/release version kind zip top listing
  local -A format=([win32]=pei-i386 [win64]=pei-x86-64)
  VORBAXEN_RELEASE_DIR=$release "$source_dir/scripts/windows-release.sh" >/dev/null
  # The release of the changelog's first entry, without the packager's
  # revision or suffix (1.1.0 of 1.1.0-1).
  version=$(sed -n '1s/^vorbaxen (\([0-9]*\.[0-9]*\.[0-9]*\).*/\1/p' "$source_dir/debian/changelog")
  for kind in win32 win64; do
    zip=$release/vorbaxen-$version-$kind.zip top=vorbaxen-$version-$kind
    [ -f "$zip" ] || { echo "windows: release: no $zip" >&2; return 1; }
    listing=$(unzip -Z1 "$zip" | grep -v '/$' | sort | tr '\n' ' ')
    [ "$listing" = "$top/LICENSE.txt $top/README.md $top/sample/Reports.mdb $top/vorbaxen.1.html $top/vorbaxen.exe $top/windows.md " ] ||
      { echo "windows: release: $zip holds $listing" >&2; return 1; }
    unzip -p "$zip" "$top/README.md" | cmp -s - "$source_dir/README.md" &&
      unzip -p "$zip" "$top/windows.md" | cmp -s - "$source_dir/docs/windows.md" &&
      unzip -p "$zip" "$top/LICENSE.txt" | cmp -s - "$source_dir/LICENSE" &&
      unzip -p "$zip" "$top/sample/Reports.mdb" | cmp -s - "$source_dir/examples/sample/Reports.mdb" ||
      { echo "windows: release: a file of $zip differs from the source tree's" >&2; return 1; }
    unzip -p "$zip" "$top/vorbaxen.1.html" | grep -q "vorbaxen $version" ||
      { echo "windows: release: the manual page of $zip is not that of $version" >&2; return 1; }
    unzip -p "$zip" "$top/vorbaxen.exe" >"$wine_root/release-$kind.exe"
    x86_64-w64-mingw32-objdump -f "$wine_root/release-$kind.exe" | grep -q "file format ${format[$kind]}\$" ||
      { echo "windows: release: the program of $zip is not ${format[$kind]}" >&2; return 1; }
    echo "windows: release: $zip: $listing"
  done
}
release_status=0
check_release || release_status=1

status=$release_status
for name in "${builds[@]}"; do
  result=0
  wait "${ctest_job[$name]}" || result=$?
  echo "windows: the tests of $name (${build_bits[$name]}-bit, reader ${build_reader[$name]})$([ $result -eq 0 ] || echo " FAILED")"
  cat "$wine_root/ctest-$name.txt"
  [ $result -eq 0 ] || status=1
done
exit $status
