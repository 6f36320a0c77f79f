#!/usr/bin/env bash
# Builds the Debian package, installs it on this machine, runs the installed
# vorbaxen from PATH, checks that it logs beside itself and that its manual
# page is found, then removes the package and every file the runs left.
# Needs root, since it installs a package. Exits non-zero on any failure.
#
# Uses the build directory of scripts/test.sh (VORBAXEN_BUILD_DIR, default
# "build"), configuring and building it when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: must run as root (it installs and removes a package)" >&2
  exit 1
fi
vorbaxen_install_missing "${vorbaxen_packages[@]}" dpkg-dev man-db groff-base binutils

# The test changes the machine itself (a package, a file in /usr/bin); two
# runs at once would undo each other's work.
exec 9>/run/lock/vorbaxen-package-test.lock
flock 9

build=${VORBAXEN_BUILD_DIR:-build}
installed_log=/usr/bin/debug2me.txt
work=$(mktemp -d /tmp/vorbaxen-package-test.XXXXXX)
package_installed=no
saved_log=

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

cleanup() {
  local status=$?
  if [ "$package_installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorbaxen >/dev/null || status=1
  fi
  # The log is no file of the package: dpkg leaves it behind, so we take it.
  rm -f "$installed_log"
  if [ -n "$saved_log" ]; then mv "$saved_log" "$installed_log"; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

if [ -e "$installed_log" ]; then
  # Someone's own log: keep it out of the way and put it back afterwards.
  saved_log=$work/saved-debug2me.txt
  mv "$installed_log" "$saved_log"
fi
if dpkg-query -W -f='${Status}' vorbaxen 2>/dev/null | grep -q "install ok installed"; then
  echo "package-test: note: the installed vorbaxen package is replaced, and removed at the end"
fi

echo "== building the package"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" -j "$(nproc)"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.out" 2>&1 ||
  { cat "$work/cpack.out" >&2; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/package/vorbaxen_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || fail "no package at $deb"

echo "== checking the package's contents and dependencies"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/files"
printf '%s\n' \
  usr/bin/vorbaxen \
  usr/share/doc/vorbaxen/README.md \
  usr/share/doc/vorbaxen/examples/sample/Reports.mdb \
  usr/share/man/man1/vorbaxen.1.gz | sort >"$work/files.expected"
diff -u "$work/files.expected" "$work/files" || fail "the package holds other files than expected"
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "section is not net"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"

# Every shared library the packaged binary needs must come from a package
# that the package depends on.
owner_of() {
  # dpkg knows a library by the path its package ships, which on a merged /usr
  # may be the linker's path or the one with links resolved.
  local path owner
  for path in "$1" "$(readlink -f "$1")"; do
    owner=$(dpkg -S "$path" 2>/dev/null | sed -n '1s/:.*//p')
    if [ -n "$owner" ]; then echo "$owner"; return 0; fi
  done
  return 1
}
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$work/unpacked"
for library in $(readelf -d "$work/unpacked/usr/bin/vorbaxen" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
  [ -n "$path" ] || fail "the binary needs $library, which this machine does not have"
  owner=$(owner_of "$path") || fail "no package owns $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "the binary needs $library of $owner, but Depends is: $depends"
  echo "$library comes from $owner"
done
echo "Depends: $depends"

echo "== installing it"
package_installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.out" 2>&1 ||
  { cat "$work/apt.out" >&2; fail "apt-get install"; }
[ "$(command -v vorbaxen)" = /usr/bin/vorbaxen ] || fail "vorbaxen is not /usr/bin/vorbaxen on PATH"

# Each run gets a network of its own, so that its trap reaches no receiver
# that happens to listen on this machine's 127.0.0.1:162. It starts from an
# unrelated working directory, which must stay empty: the log goes beside the
# program, not where it was started.
run_installed() {
  mkdir -p "$work/cwd"
  (cd "$work/cwd" && env -u VORBAXEN_TRAP_COMMUNITY timeout 60 \
    unshare --net sh -c 'ip link set lo up && exec vorbaxen "$@"' vorbaxen "$@" \
    >"$work/run.out" 2>"$work/run.err")
}

# The log with its time stamps blanked, for a byte-exact comparison.
log_without_times() {
  sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}/<time>/' "$installed_log"
}

# Compares the whole log with what the runs so far should have left; on a
# difference both are shown with their line ends made visible (^M is CR).
check_log() {
  cmp -s <(log_without_times) "$work/log.expected" && return 0
  diff -u <(cat -A "$work/log.expected") <(log_without_times | cat -A) >&2 || true
  fail "$1 in $installed_log is not as expected"
}

check_quiet_run() {
  if [ -s "$work/run.out" ] || [ -s "$work/run.err" ]; then fail "vorbaxen printed something"; fi
  [ -z "$(ls -A "$work/cwd")" ] || fail "vorbaxen left files in its working directory: $(ls -A "$work/cwd")"
}

echo "== a failing run creates the log beside the program"
status=0
run_installed || status=$?
[ "$status" -eq 1 ] || fail "a run without arguments ended with status $status, not 1"
check_quiet_run
[ -f "$installed_log" ] || fail "no $installed_log after a failed run"
printf '<time> Argument Error\r\nCommandLine = \r\n\r\n' >"$work/log.expected"
check_log "the failure block"

echo "== with the log present, a run on the packaged sample (RecNo 12, IfIndex 3) logs its start-up block"
sample=/usr/share/doc/vorbaxen/examples/sample
status=0
run_installed "$sample" linkDown 12 3 || status=$?
[ "$status" -eq 0 ] || fail "a run on the packaged sample ended with status $status, not 0"
check_quiet_run
printf '%s\r\n' \
  "App.Path    = /usr/bin" \
  "CommandLine = $sample linkDown 12 3" \
  "PathOrv     = $sample" \
  "TrapType    = linkDown" \
  "RecNo       = 12" \
  "IfIndex     = 3" \
  "" | { printf '<time>\r\n'; cat; } >>"$work/log.expected"
check_log "the start-up block"

echo "== the manual page"
[ "$(man -w vorbaxen)" = /usr/share/man/man1/vorbaxen.1.gz ] || fail "man -w vorbaxen: $(man -w vorbaxen 2>&1)"
MANWIDTH=80 man --warnings -l /usr/share/man/man1/vorbaxen.1.gz >"$work/man-l.out" 2>"$work/man-l.err"
[ ! -s "$work/man-l.err" ] || { cat "$work/man-l.err" >&2; fail "man -l warns"; }
MANWIDTH=80 MANPAGER=cat man vorbaxen >"$work/man.out" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man vorbaxen warns"; }
for rendered in "$work/man-l.out" "$work/man.out"; do
  grep -q 'vorbaxen - send one SNMPv1 trap' "$rendered" || fail "the page's NAME line is missing from $rendered"
  grep -q '^EXIT STATUS' "$rendered" || fail "the page's EXIT STATUS is missing from $rendered"
done

echo "== removing it"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorbaxen >/dev/null
package_installed=no
[ ! -e /usr/bin/vorbaxen ] || fail "/usr/bin/vorbaxen is still there after removal"
[ ! -e /usr/share/man/man1/vorbaxen.1.gz ] || fail "the manual page is still there after removal"
[ ! -e /usr/share/doc/vorbaxen ] || fail "/usr/share/doc/vorbaxen is still there after removal"
echo "package-test: passed"
