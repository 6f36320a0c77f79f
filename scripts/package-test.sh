#!/usr/bin/env bash
# Builds the Debian package from a copy of this tree, checks it with lintian,
# installs it on this machine and tries it the way an administrator and a
# monitor's user would: the shared log in /var/log/vorbaxen with the group
# vorbaxen, runs by root, by a member of the group and by a user outside it
# under several umasks, a read-only /usr, log rotation, removal and purge, and
# the upgrade from the package that CPack made. Needs root: it installs
# packages and adds two users (removed again at the end). Exits non-zero on
# any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: must run as root (it installs and removes a package, and adds users)" >&2
  exit 1
fi
vorbaxen_install_missing "${vorbaxen_packages[@]}" dpkg-dev debhelper lintian logrotate adduser \
  man-db groff-base binutils git

# The test changes the machine itself (a package, a group, users, the log
# directory); two runs at once would undo each other's work.
exec 9>/run/lock/vorbaxen-package-test.lock
flock 9

log_dir=/var/log/vorbaxen
log=$log_dir/debug2me.txt
old_log=/usr/bin/debug2me.txt
sample=/usr/share/doc/vorbaxen/examples/sample
member=vorbaxen-pt-member
outsider=vorbaxen-pt-outsider
work=$(mktemp -d /tmp/vorbaxen-package-test.XXXXXX)
chmod 0755 "$work"
package_installed=no
users_added=()
group_existed=no
saved_log_dir=
saved_old_log=
soft_failures=()

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

# A failed check that does not stop the rest of the test; the test still
# fails at the end.
soft_fail() {
  echo "package-test: FAILED: $*" >&2
  soft_failures+=("$*")
}

cleanup() {
  local status=$?
  if [ "$package_installed" = yes ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorbaxen >/dev/null 2>&1 || status=1
  fi
  local user
  for user in "${users_added[@]}"; do userdel "$user" 2>/dev/null || status=1; done
  # The package leaves its group on purge, as system groups are left; the
  # test removes it when it was the test that brought it.
  if [ "$group_existed" = no ] && getent group vorbaxen >/dev/null; then groupdel vorbaxen || status=1; fi
  rm -rf "$log_dir"
  rm -f "$old_log"
  if [ -n "$saved_log_dir" ]; then mv "$saved_log_dir" "$log_dir"; fi
  if [ -n "$saved_old_log" ]; then mv "$saved_old_log" "$old_log"; fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

for user in "$member" "$outsider"; do
  if getent passwd "$user" >/dev/null; then fail "the user $user exists already; remove it first"; fi
done
if getent group vorbaxen >/dev/null; then group_existed=yes; fi
# Someone's own logs: kept out of the way and put back afterwards.
if [ -e "$log_dir" ]; then saved_log_dir=$work/saved-log-dir; mv "$log_dir" "$saved_log_dir"; fi
if [ -e "$old_log" ]; then saved_old_log=$work/saved-old-log; mv "$old_log" "$saved_old_log"; fi
if [ "$(dpkg-query -W -f='${Status}' vorbaxen 2>/dev/null)" = "install ok installed" ]; then
  echo "package-test: note: the installed vorbaxen package is replaced, and removed at the end"
  package_installed=yes
fi

echo "== building the package from a copy of the tree"
# The files git knows, tracked or new, as they are now; the clone itself gets
# nothing of the build.
mkdir "$work/src"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf - | tar -xf - -C "$work/src"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$work/src"
fi
(cd "$work/src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
  >"$work/build.out" 2>&1 || { tail -n 40 "$work/build.out" >&2; fail "dpkg-buildpackage"; }
version=$(cd "$work/src" && dpkg-parsechangelog -S Version)
arch=$(dpkg --print-architecture)
deb=$work/vorbaxen_${version}_${arch}.deb
changes=$work/vorbaxen_${version}_${arch}.changes
[ -f "$deb" ] || fail "no package at $deb"

echo "== lintian"
lintian --pedantic "$changes" >"$work/lintian.out" 2>&1 || true
cat "$work/lintian.out"
if grep -E '^[EW]: ' "$work/lintian.out"; then fail "lintian reports errors or warnings"; fi

echo "== the package's contents and dependencies"
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort >"$work/files"
printf '%s\n' \
  etc/logrotate.d/vorbaxen \
  usr/bin/vorbaxen \
  usr/share/doc/vorbaxen/README.md.gz \
  usr/share/doc/vorbaxen/changelog.gz \
  usr/share/doc/vorbaxen/copyright \
  usr/share/doc/vorbaxen/examples/sample/Reports.mdb \
  usr/share/man/man1/vorbaxen.1.gz | sort >"$work/files.expected"
diff -u "$work/files.expected" "$work/files" || fail "the package holds other files than expected"
[[ "$(dpkg-deb -c "$deb" | awk '$1 ~ /^d/ { print $6 }')" == *$'\n./var/log/vorbaxen/'* ]] ||
  fail "the package does not ship /var/log/vorbaxen"
[ "$(dpkg-deb -f "$deb" Section)" = net ] || fail "section is not net"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "no maintainer"
[ "$(dpkg-deb -f "$deb" Recommends)" = snmptrapd ] || fail "Recommends is not snmptrapd"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb -f "$deb" Depends)
[[ ", $depends," == *", adduser,"* ]] || fail "Depends lacks adduser: $depends"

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
dpkg-deb -x "$deb" "$work/unpacked"
binary=$work/unpacked/usr/bin/vorbaxen
for library in $(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
  path=$(ldconfig -p | awk -v lib="$library" '$1 == lib && !found { print $NF; found = 1 }')
  [ -n "$path" ] || fail "the binary needs $library, which this machine does not have"
  owner=$(owner_of "$path") || fail "no package owns $path"
  [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]] ||
    fail "the binary needs $library of $owner, but Depends is: $depends"
  echo "$library comes from $owner"
done
echo "Depends: $depends"

# Debian's hardening: position-independent, relro with immediate binding,
# fortified calls.
# (Each listing is read whole first: grep -q would end a pipe early, which
# pipefail takes for a failure.)
[[ "$(readelf -h "$binary")" =~ Type:\ *DYN ]] || fail "the binary is not position-independent"
[[ "$(readelf -l "$binary")" == *GNU_RELRO* ]] || fail "the binary has no relro segment"
[[ "$(readelf -d "$binary")" == *BIND_NOW* ]] || fail "the binary is not linked with bindnow"
[[ "$(readelf --dyn-syms -W "$binary")" =~ __[a-z_]+_chk@ ]] || fail "the binary calls no fortified function"

echo "== installing it"
package_installed=yes
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.out" 2>&1 ||
  { cat "$work/apt.out" >&2; fail "apt-get install"; }
[ "$(command -v vorbaxen)" = /usr/bin/vorbaxen ] || fail "vorbaxen is not /usr/bin/vorbaxen on PATH"
getent group vorbaxen >/dev/null || fail "the package made no group vorbaxen"
[ "$(dpkg -S "$log_dir" 2>/dev/null)" = "vorbaxen: $log_dir" ] || fail "dpkg -S $log_dir: $(dpkg -S "$log_dir" 2>&1)"
[ "$(stat -c '%a %U %G' "$log_dir")" = "2770 root vorbaxen" ] ||
  fail "$log_dir is $(stat -c '%a %U %G' "$log_dir"), not 2770 root vorbaxen"
[ ! -e "$log" ] || fail "the package made a log; only a failing run may"

useradd --no-create-home --shell /usr/sbin/nologin "$member"
users_added+=("$member")
useradd --no-create-home --shell /usr/sbin/nologin "$outsider"
users_added+=("$outsider")
adduser --quiet "$member" vorbaxen

# One run of the installed program in a private network of its own with a
# trap receiver there, as a given user under a given umask, from an empty
# working directory that must stay empty. Optionally inside a private mount
# namespace with /usr bind-mounted read-only.
#   run_installed USER UMASK [--read-only-usr] ARGS...
# Leaves the exit status in $status, the output in $work/run.out and
# run.err, and the traps received in $work/traps.log.
cat >"$work/snmptrapd.conf" <<'CONF'
disableAuthorization yes
CONF
cat >"$work/in-namespace.sh" <<'INNER'
#!/bin/sh
# Runs inside the private namespaces: the receiver, then the program.
set -e
work=$1 user=$2 mask=$3 read_only_usr=$4
shift 4
ip link set lo up
if [ "$read_only_usr" = yes ]; then
  mount --bind /usr /usr
  mount -o remount,bind,ro /usr
  if touch /usr/.vorbaxen-write-test 2>/dev/null; then echo "/usr is writable" >&2; exit 99; fi
fi
# The receiver keeps its state in the test's own directory, not /var/lib/snmp.
SNMP_PERSISTENT_DIR=$work/snmp-state snmptrapd -f -C -c "$work/snmptrapd.conf" -m '' -On \
  -Lf "$work/traps.log" -p "$work/snmptrapd.pid" udp:127.0.0.1:162 &
receiver=$!
for _ in $(seq 50); do
  if ss -uln | grep -q '127\.0\.0\.1:162 '; then break; fi
  sleep 0.1
done
status=0
(cd "$work/cwd" && umask "$mask" && exec setpriv --reuid="$user" --regid="$user" --init-groups \
  env -u VORBAXEN_TRAP_COMMUNITY timeout 60 vorbaxen "$@") >"$work/run.out" 2>"$work/run.err" || status=$?
# The trap leaves during the run; give the receiver a moment to write it.
sleep 0.3
kill "$receiver"
wait "$receiver" || true
exit "$status"
INNER
chmod 0755 "$work/in-namespace.sh"
mkdir -p "$work/cwd"
chmod 0777 "$work/cwd"

run_installed() {
  local user=$1 mask=$2 read_only_usr=no
  shift 2
  if [ "${1:-}" = --read-only-usr ]; then read_only_usr=yes; shift; fi
  rm -f "$work/traps.log"
  status=0
  unshare --net --mount "$work/in-namespace.sh" "$work" "$user" "$mask" "$read_only_usr" "$@" || status=$?
  [ "$status" -ne 99 ] || fail "the read-only /usr could not be set up"
  if [ -s "$work/run.out" ] || [ -s "$work/run.err" ]; then
    cat "$work/run.out" "$work/run.err" >&2
    fail "vorbaxen printed something as $user"
  fi
  [ -z "$(ls -A "$work/cwd")" ] || fail "vorbaxen left files in its working directory: $(ls -A "$work/cwd")"
}

traps_received() { grep -c 'TRAP, SNMP v1' "$work/traps.log" 2>/dev/null || true; }
startup_blocks() { grep -c '^App.Path    = /usr/bin' "$log" 2>/dev/null || true; }

echo "== the lockout scenario: root's failing run, then the group member, then an outsider"
run_installed root 022 /nonexistent linkDown 1 2
[ "$status" -ne 0 ] || fail "root's run on /nonexistent ended with status 0"
[ -f "$log" ] || fail "root's failing run created no $log"
[ "$(stat -c '%a %U %G' "$log")" = "660 root vorbaxen" ] ||
  fail "root's log is $(stat -c '%a %U %G' "$log"), not 660 root vorbaxen"
run_installed "$member" 022 "$sample" linkDown 12 3
[ "$status" -eq 0 ] || fail "the member's run on the sample ended with status $status, not 0"
[ "$(traps_received)" = 1 ] || fail "the member's run sent $(traps_received) traps, not 1"
[ "$(startup_blocks)" = 1 ] || fail "the log holds $(startup_blocks) start-up blocks, not 1"
echo "--- $log after root's run and the member's run:"
cat -A "$log" | sed 's/\^M\$$/  [CR LF]/'
echo "---"
# The directory is closed to users outside the group: such a user cannot
# even see that the log exists, so its runs write no block at all (neither
# the start-up block nor a failure block) and otherwise behave as without a
# log.
before=$(md5sum <"$log")
run_installed "$outsider" 022 "$sample" linkDown 12 3
[ "$(md5sum <"$log")" = "$before" ] || fail "the outsider's run changed the log"
echo "the outsider's run ended with status $status and sent $(traps_received) trap(s); the log is unchanged"
[ "$status" -eq 0 ] && [ "$(traps_received)" = 1 ] ||
  fail "the outsider's run, to which the log is invisible, did not run as without a log"
run_installed "$outsider" 022 /nonexistent linkDown 1 2
[ "$status" -ne 0 ] || fail "the outsider's failing run ended with status 0"
[ "$(md5sum <"$log")" = "$before" ] || fail "the outsider's failing run changed the log"
outsider_read=$(setpriv --reuid="$outsider" --regid="$outsider" --init-groups cat "$log" 2>&1 || true)
[[ "$outsider_read" == *"Permission denied"* ]] || fail "the outsider can read the log"

echo "== a new log's mode and group under umask 000, 022 and 077, as root and as the member"
for user in root "$member"; do
  for mask in 000 022 077; do
    rm -f "$log"
    run_installed "$user" "$mask" /nonexistent linkDown 1 2
    [ -f "$log" ] || fail "a failing run as $user under umask $mask created no log"
    got=$(stat -c '%a %U %G' "$log")
    [ "$got" = "660 $user vorbaxen" ] || fail "as $user under umask $mask the new log is $got, not 660 $user vorbaxen"
    echo "$user, umask $mask: $got"
    # Whoever made it, the other one can append to it.
    other=$([ "$user" = root ] && echo "$member" || echo root)
    run_installed "$other" 022 "$sample" linkDown 12 3
    [ "$status" -eq 0 ] || fail "after $user's log under umask $mask, $other's run ended with status $status"
    [ "$(startup_blocks)" = 1 ] || fail "after $user's log under umask $mask, $other wrote no start-up block"
  done
done

echo "== a read-only /usr: the packaged program still logs"
rm -f "$log"
run_installed "$member" 022 --read-only-usr /nonexistent linkDown 1 2
[ -f "$log" ] || fail "with /usr read-only a failing run created no log"
run_installed "$member" 022 --read-only-usr "$sample" linkDown 12 3
[ "$status" -eq 0 ] || fail "with /usr read-only the member's run ended with status $status"
[ "$(traps_received)" = 1 ] || fail "with /usr read-only the member's run sent $(traps_received) traps"
[ "$(startup_blocks)" = 1 ] || fail "with /usr read-only the member's run wrote no start-up block"
[ ! -e "$old_log" ] || fail "a run wrote $old_log"

echo "== log rotation"
# Debian's own logrotate.conf says "create"; the snippet must win over it.
printf 'create\ninclude /etc/logrotate.d/vorbaxen\n' >"$work/logrotate.conf"
rotated=$(md5sum <"$log")
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" 2>"$work/logrotate.err" ||
  { cat "$work/logrotate.err" >&2; fail "logrotate -f"; }
[ ! -s "$work/logrotate.err" ] || { cat "$work/logrotate.err" >&2; fail "logrotate complains"; }
[ ! -e "$log" ] || fail "logrotate made a new, empty log, which would switch the start-up blocks on"
[ "$(md5sum <"$log.1")" = "$rotated" ] || fail "the rotated log is not the old log"
run_installed "$member" 022 "$sample" linkDown 12 3
[ "$status" -eq 0 ] && [ ! -e "$log" ] || fail "a successful run after the rotation created a log"
run_installed "$member" 022 /nonexistent linkDown 1 2
[ "$(stat -c '%a %G' "$log")" = "660 vorbaxen" ] || fail "the first log after the rotation is $(stat -c '%a %G' "$log")"
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" || fail "the second logrotate -f"
[ -f "$log.1" ] && [ -f "$log.2.gz" ] || fail "the second rotation left $(ls "$log_dir")"
[ "$(zcat "$log.2.gz" | md5sum)" = "$rotated" ] || fail "the compressed generation is not the first log"
: >"$log"
chmod 0660 "$log"
logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" || fail "logrotate -f on an empty log"
[ -e "$log" ] && [ ! -s "$log" ] && [ -f "$log.2.gz" ] && [ ! -e "$log.3.gz" ] || fail "an empty log was rotated"
echo "rotated: $(ls "$log_dir" | tr '\n' ' ')"

echo "== --help, -h and --version print on stdout only and touch nothing"
rm -f "$log" "$log_dir"/debug2me.txt.*
ls -A /usr/bin >"$work/usr-bin.before"
for user in root "$member"; do
  for word in --help -h --version; do
    rm -f "$work/traps.log"
    status=0
    unshare --net --mount "$work/in-namespace.sh" "$work" "$user" 022 no "$word" || status=$?
    [ "$status" -eq 0 ] || soft_fail "vorbaxen $word as $user ended with status $status, not 0"
    [ -s "$work/run.out" ] || soft_fail "vorbaxen $word as $user printed nothing on stdout"
    [ ! -s "$work/run.err" ] || soft_fail "vorbaxen $word as $user printed on stderr: $(cat "$work/run.err")"
    if [ "$word" = --version ] && [ "$(cat "$work/run.out")" != "vorbaxen $version" ]; then
      soft_fail "vorbaxen --version printed: $(cat "$work/run.out")"
    fi
    [ "$(traps_received)" = 0 ] || soft_fail "vorbaxen $word as $user sent a trap"
    [ -z "$(ls -A "$log_dir")" ] || soft_fail "vorbaxen $word as $user created $(ls -A "$log_dir")"
    [ -z "$(ls -A "$work/cwd")" ] || soft_fail "vorbaxen $word as $user created files in its working directory"
    ls -A /usr/bin | cmp -s - "$work/usr-bin.before" || soft_fail "vorbaxen $word as $user created a file in /usr/bin"
    rm -f "$log" "$work/cwd"/* 2>/dev/null || true
  done
done

echo "== the manual page"
[ "$(man -w vorbaxen)" = /usr/share/man/man1/vorbaxen.1.gz ] || fail "man -w vorbaxen: $(man -w vorbaxen 2>&1)"
MANWIDTH=80 man --warnings -l /usr/share/man/man1/vorbaxen.1.gz >"$work/man-l.out" 2>"$work/man-l.err"
[ ! -s "$work/man-l.err" ] || { cat "$work/man-l.err" >&2; fail "man -l warns"; }
MANWIDTH=80 MANPAGER=cat man vorbaxen >"$work/man.out" 2>"$work/man.err"
[ ! -s "$work/man.err" ] || { cat "$work/man.err" >&2; fail "man vorbaxen warns"; }
for rendered in "$work/man-l.out" "$work/man.out"; do
  grep -q 'vorbaxen - send one SNMPv1 trap' "$rendered" || fail "the page's NAME line is missing from $rendered"
  grep -q '^EXIT STATUS' "$rendered" || fail "the page's EXIT STATUS is missing from $rendered"
  grep -q '/var/log/vorbaxen/debug2me.txt' "$rendered" || fail "the page does not name the packaged log"
done

echo "== remove keeps the log, purge removes it"
run_installed "$member" 022 /nonexistent linkDown 1 2
kept=$(md5sum <"$log")
DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq vorbaxen >/dev/null
[ ! -e /usr/bin/vorbaxen ] || fail "/usr/bin/vorbaxen is still there after removal"
[ -f "$log" ] && [ "$(md5sum <"$log")" = "$kept" ] || fail "remove did not keep the log"
[ -f /etc/logrotate.d/vorbaxen ] || fail "remove took the logrotate snippet, a configuration file"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorbaxen >/dev/null
package_installed=no
[ ! -e "$log_dir" ] || fail "$log_dir is still there after purge"
[ ! -e /etc/logrotate.d/vorbaxen ] || fail "the logrotate snippet is still there after purge"
[ ! -e /usr/share/man/man1/vorbaxen.1.gz ] || fail "the manual page is still there after purge"
[ ! -e /usr/share/doc/vorbaxen ] || fail "/usr/share/doc/vorbaxen is still there after purge"
getent group vorbaxen >/dev/null || fail "purge removed the group vorbaxen"

echo "== the upgrade from the package that CPack made moves its log once"
# A stand-in for that package: same name, version 1.0.0, the program in
# /usr/bin and no maintainer scripts; its log lay beside the program.
mkdir -p "$work/old/DEBIAN" "$work/old/usr/bin"
cp "$binary" "$work/old/usr/bin/vorbaxen"
printf '%s\n' "Package: vorbaxen" "Version: 1.0.0" "Architecture: $arch" \
  "Maintainer: vorbaxen maintainers <vorbaxen@example.org>" \
  "Description: the package of an earlier release" >"$work/old/DEBIAN/control"
dpkg-deb --root-owner-group -b "$work/old" "$work/vorbaxen_1.0.0_$arch.deb" >/dev/null
package_installed=yes
dpkg -i "$work/vorbaxen_1.0.0_$arch.deb" >/dev/null
printf '2026-01-01 00:00:00 Argument Error\r\nCommandLine = \r\n\r\n' >"$old_log"
chmod 0644 "$old_log"
moved=$(md5sum <"$old_log")
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb" >"$work/apt.out" 2>&1 ||
  { cat "$work/apt.out" >&2; fail "the upgrade"; }
[ ! -e "$old_log" ] || fail "$old_log is still there after the upgrade"
[ -f "$log" ] && [ "$(md5sum <"$log")" = "$moved" ] || fail "the old log was not moved to $log"
[ "$(stat -c '%a %U %G' "$log")" = "660 root vorbaxen" ] || fail "the moved log is $(stat -c '%a %U %G' "$log")"
run_installed "$member" 022 "$sample" linkDown 12 3
[ "$status" -eq 0 ] && [ "$(startup_blocks)" = 1 ] || fail "the member cannot append to the moved log"
# Reinstalling the same version moves nothing again.
printf 'another\r\n' >"$old_log"
dpkg -i "$deb" >/dev/null
[ -f "$old_log" ] || fail "a reinstall moved a log from /usr/bin again"
rm -f "$old_log"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq vorbaxen >/dev/null
package_installed=no

[ ! -e /var/lib/snmp/snmptrapd.conf ] || echo "package-test: note: /var/lib/snmp/snmptrapd.conf exists (not made by this test's receiver)"
if [ ${#soft_failures[@]} -gt 0 ]; then
  echo "package-test: ${#soft_failures[@]} check(s) failed" >&2
  exit 1
fi
echo "package-test: passed"
