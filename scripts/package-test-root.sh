#!/usr/bin/env bash
# The trials of the Debian package, run by scripts/package-test.sh as root
# inside a throwaway Debian root made for them, never on a machine of its own:
# it installs, upgrades, removes and purges the package and adds users and a
# group. Tries it the way an administrator and a monitor's user would: the
# shared log in /var/log/vorbaxen with the group vorbaxen, runs by root, by a
# member of the group and by a user outside it under several umasks, the log
# switched on with touch, a read-only /usr, log rotation with the log on and
# off, the hooks of examples/, removal and purge, and the upgrade from the
# package that CPack made, raced by a member.
#   package-test-root.sh PACKAGE OLD_PACKAGE RELEASE
# RELEASE is what --version must show: the package's version without a
# packager's revision or suffix.
set -euo pipefail

deb=$1 old_deb=$2 release=$3

[ -f /vorbaxen-test/package-test-root.sh ] ||
  { echo "package-test-root: runs only inside the root that scripts/package-test.sh makes" >&2; exit 1; }

log_dir=/var/log/vorbaxen
log=$log_dir/debug2me.txt
old_log=/usr/bin/debug2me.txt
sample=/usr/share/doc/vorbaxen/examples/sample
hooks=/usr/share/doc/vorbaxen/examples/hooks
member=vorbaxen-pt-member
outsider=vorbaxen-pt-outsider
work=/vorbaxen-test/work
mkdir -p "$work"
chmod 0755 "$work"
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

apt_quiet() { DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o Dpkg::Use-Pty=0 "$@" >"$work/apt.out" 2>&1 ||
  { cat "$work/apt.out" >&2; fail "apt-get $*"; }; }

echo "== installing it"
apt_quiet install --no-install-recommends "$deb"
[ "$(command -v vorbaxen)" = /usr/bin/vorbaxen ] || fail "vorbaxen is not /usr/bin/vorbaxen on PATH"
getent group vorbaxen >/dev/null || fail "the package made no group vorbaxen"
[ "$(dpkg -S "$log_dir" 2>/dev/null)" = "vorbaxen: $log_dir" ] || fail "dpkg -S $log_dir: $(dpkg -S "$log_dir" 2>&1)"
[ "$(stat -c '%a %U %G' "$log_dir")" = "2770 root vorbaxen" ] ||
  fail "$log_dir is $(stat -c '%a %U %G' "$log_dir"), not 2770 root vorbaxen"
getfacl -p "$log_dir" >"$work/acl"
cat "$work/acl"
grep -qx 'default:group::rw-' "$work/acl" && grep -qx 'default:mask::rw-' "$work/acl" ||
  fail "$log_dir has no default ACL giving the group read and write"
[ ! -e "$log" ] || fail "the package made a log; only a failing run may"

useradd --no-create-home --shell /usr/sbin/nologin "$member"
useradd --no-create-home --shell /usr/sbin/nologin "$outsider"
adduser --quiet "$member" vorbaxen

# One run of the installed program in a private network of its own with a
# trap receiver there, as a given user under a given umask, from an empty
# working directory that must stay empty. Optionally inside a private mount
# namespace with /usr bind-mounted read-only.
#   run_installed USER UMASK [--read-only-usr] [--may-tell] COMMAND ARGS...
# COMMAND is vorbaxen or a hook. Leaves the exit status in $status, the
# output in $work/run.out and run.err, and the traps received in
# $work/traps.log.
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
  env -u VORBAXEN_TRAP_COMMUNITY timeout 60 "$@") >"$work/run.out" 2>"$work/run.err" || status=$?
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
  local user=$1 mask=$2 read_only_usr=no may_tell=no
  shift 2
  if [ "${1:-}" = --read-only-usr ]; then read_only_usr=yes; shift; fi
  # A hook tells a failed run on standard error; the caller checks what.
  if [ "${1:-}" = --may-tell ]; then may_tell=yes; shift; fi
  rm -f "$work/traps.log"
  status=0
  unshare --net --mount "$work/in-namespace.sh" "$work" "$user" "$mask" "$read_only_usr" "$@" || status=$?
  [ "$status" -ne 99 ] || fail "the read-only /usr could not be set up"
  if [ -s "$work/run.out" ] || { [ "$may_tell" = no ] && [ -s "$work/run.err" ]; }; then
    cat "$work/run.out" "$work/run.err" >&2
    fail "$1 printed something as $user"
  fi
  [ -z "$(ls -A "$work/cwd")" ] || fail "$1 left files in its working directory: $(ls -A "$work/cwd")"
}

traps_received() { grep -c 'TRAP, SNMP v1' "$work/traps.log" 2>/dev/null || true; }
startup_blocks() { grep -c '^App.Path    = /usr/bin' "$log" 2>/dev/null || true; }
# The operational status the last trap carried: 2 down, 1 up.
trap_status() { sed -n 's/.*\.1\.3\.6\.1\.2\.1\.2\.2\.1\.8\.3 = INTEGER: \([0-9]\).*/\1/p' "$work/traps.log"; }

echo "== the lockout scenario: root's failing run, then the group member, then an outsider"
run_installed root 022 vorbaxen /nonexistent linkDown 1 2
[ "$status" -ne 0 ] || fail "root's run on /nonexistent ended with status 0"
[ -f "$log" ] || fail "root's failing run created no $log"
[ "$(stat -c '%a %U %G' "$log")" = "660 root vorbaxen" ] ||
  fail "root's log is $(stat -c '%a %U %G' "$log"), not 660 root vorbaxen"
run_installed "$member" 022 vorbaxen "$sample" linkDown 12 3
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
run_installed "$outsider" 022 vorbaxen "$sample" linkDown 12 3
[ "$(md5sum <"$log")" = "$before" ] || fail "the outsider's run changed the log"
echo "the outsider's run ended with status $status and sent $(traps_received) trap(s); the log is unchanged"
[ "$status" -eq 0 ] && [ "$(traps_received)" = 1 ] ||
  fail "the outsider's run, to which the log is invisible, did not run as without a log"
run_installed "$outsider" 022 vorbaxen /nonexistent linkDown 1 2
[ "$status" -ne 0 ] || fail "the outsider's failing run ended with status 0"
[ "$(md5sum <"$log")" = "$before" ] || fail "the outsider's failing run changed the log"
outsider_read=$(setpriv --reuid="$outsider" --regid="$outsider" --init-groups cat "$log" 2>&1 || true)
[[ "$outsider_read" == *"Permission denied"* ]] || fail "the outsider can read the log"

echo "== a new log's mode and group under umask 000, 022 and 077, as root and as the member"
for user in root "$member"; do
  for mask in 000 022 077; do
    rm -f "$log"
    run_installed "$user" "$mask" vorbaxen /nonexistent linkDown 1 2
    [ -f "$log" ] || fail "a failing run as $user under umask $mask created no log"
    got=$(stat -c '%a %U %G' "$log")
    [ "$got" = "660 $user vorbaxen" ] || fail "as $user under umask $mask the new log is $got, not 660 $user vorbaxen"
    echo "$user, umask $mask: $got"
    # Whoever made it, the other one can append to it.
    other=$([ "$user" = root ] && echo "$member" || echo root)
    run_installed "$other" 022 vorbaxen "$sample" linkDown 12 3
    [ "$status" -eq 0 ] || fail "after $user's log under umask $mask, $other's run ended with status $status"
    [ "$(startup_blocks)" = 1 ] || fail "after $user's log under umask $mask, $other wrote no start-up block"
  done
done

echo "== the log switched on as the README says: root's touch under umask 022 and 077"
for mask in 022 077; do
  rm -f "$log"
  (umask "$mask" && touch "$log")
  echo "touch under umask $mask: $(stat -c '%a %U %G' "$log")"
  run_installed "$member" 022 vorbaxen "$sample" linkDown 12 3
  [ "$status" -eq 0 ] || fail "after root's touch under umask $mask the member's run ended with status $status"
  [ "$(traps_received)" = 1 ] || fail "after root's touch under umask $mask the member's run sent no trap"
  [ "$(startup_blocks)" = 1 ] || fail "after root's touch under umask $mask the member wrote no start-up block"
done
rm -f "$log"

echo "== a read-only /usr: the packaged program still logs"
run_installed "$member" 022 --read-only-usr vorbaxen /nonexistent linkDown 1 2
[ -f "$log" ] || fail "with /usr read-only a failing run created no log"
run_installed "$member" 022 --read-only-usr vorbaxen "$sample" linkDown 12 3
[ "$status" -eq 0 ] || fail "with /usr read-only the member's run ended with status $status"
[ "$(traps_received)" = 1 ] || fail "with /usr read-only the member's run sent $(traps_received) traps"
[ "$(startup_blocks)" = 1 ] || fail "with /usr read-only the member's run wrote no start-up block"
[ ! -e "$old_log" ] || fail "a run wrote $old_log"

echo "== log rotation keeps the switch as it was"
# With the rules of Debian's own /etc/logrotate.conf in front, as logrotate
# reads them from cron.
printf 'create\ninclude /etc/logrotate.d/vorbaxen\n' >"$work/logrotate.conf"
rotate() {
  logrotate -f -s "$work/logrotate.state" "$work/logrotate.conf" 2>"$work/logrotate.err" ||
    { cat "$work/logrotate.err" >&2; fail "logrotate -f"; }
  [ ! -s "$work/logrotate.err" ] || { cat "$work/logrotate.err" >&2; fail "logrotate complains"; }
}
rotated=$(md5sum <"$log")
rotate
[ "$(md5sum <"$log.1")" = "$rotated" ] || fail "the rotated log is not the old log"
[ -f "$log" ] && [ ! -s "$log" ] || fail "the rotation left no new, empty log: the start-up blocks are off"
[ "$(stat -c '%a %U %G' "$log")" = "660 root vorbaxen" ] || fail "the new log is $(stat -c '%a %U %G' "$log")"
run_installed "$member" 022 vorbaxen "$sample" linkDown 12 3
[ "$status" -eq 0 ] && [ "$(startup_blocks)" = 1 ] || fail "after the rotation the member's run wrote no start-up block"
rotate
[ -f "$log.1" ] && [ -f "$log.2.gz" ] || fail "the second rotation left $(ls "$log_dir")"
[ "$(zcat "$log.2.gz" | md5sum)" = "$rotated" ] || fail "the compressed generation is not the first log"
# An empty log is not rotated, and a log that is off stays off.
rotate
[ -e "$log" ] && [ ! -s "$log" ] && [ -f "$log.2.gz" ] && [ ! -e "$log.3.gz" ] || fail "an empty log was rotated"
rm -f "$log"
rotate
[ ! -e "$log" ] || fail "a rotation made a log that was switched off"
run_installed "$member" 022 vorbaxen "$sample" linkDown 12 3
[ "$status" -eq 0 ] && [ ! -e "$log" ] || fail "a successful run with the log off created one"
echo "rotated: $(ls "$log_dir" | tr '\n' ' ')"
rm -f "$log_dir"/debug2me.txt*

echo "== the hooks of examples/, installed as the README says"
install -d /usr/local/lib/vorbaxen
for hook in vorbaxen-event vorbaxen-zabbix; do
  sed "s|^REPORTS=/srv/netdata |REPORTS=$sample |" "$hooks/$hook" >"/usr/local/lib/vorbaxen/$hook"
  chmod 0755 "/usr/local/lib/vorbaxen/$hook"
  grep -q "^REPORTS=$sample " "/usr/local/lib/vorbaxen/$hook" || fail "$hook has no REPORTS line to set"
done
# hook and its arguments | traps | operational status of the trap (2 down, 1
# up) | the line on standard error. The event hook's fifth argument is the
# state before this one and its sixth, which Icinga 2 gives and Nagios does
# not, that state's type: only a hard OK that ends a hard problem sends
# linkUp. Icinga 2 starts a new service, or every service after it lost its
# state, from a soft UNKNOWN, so that its first OK sends nothing, which keeps
# a monitor's start from sending a linkUp for every interface. A record
# number that no run takes makes the run fail: the hook tells it on standard
# error and still ends with 0.
while IFS='|' read -r arguments traps expected told; do
  # shellcheck disable=SC2086  # the words of the row
  run_installed "$member" 022 --may-tell /usr/local/lib/vorbaxen/$arguments
  [ "$status" -eq 0 ] || soft_fail "$arguments ended with status $status"
  if [ "$(traps_received)" != "$traps" ]; then
    soft_fail "$arguments sent $(traps_received) traps, not $traps"
  elif [ "$traps" = 1 ] && [ "$(trap_status)" != "$expected" ]; then
    soft_fail "$arguments sent ifOperStatus $(trap_status), not $expected"
  fi
  # Without a syslog daemon in this root, logger may add its own complaint;
  # the hook's line must be there, and nothing else of the hook's.
  if [ -n "$told" ]; then
    grep -Fxq -- "$told" "$work/run.err" || soft_fail "$arguments told: $(cat "$work/run.err"), not: $told"
  elif [ -s "$work/run.err" ]; then
    soft_fail "$arguments printed on standard error: $(cat "$work/run.err")"
  fi
  # A failed run records itself in the log, which is removed again, so that
  # every row starts with the log switched off; a good run makes none.
  if [[ "$told" == *" ended with status "* ]]; then
    grep -q ' Argument Error'$'\r''$' "$log" 2>/dev/null || soft_fail "$arguments left no failure block in $log"
    rm -f "$log"
  elif [ -e "$log" ]; then
    soft_fail "$arguments made a log"
    rm -f "$log"
  fi
  echo "$arguments: $(traps_received) trap(s)${expected:+, ifOperStatus $(trap_status)}${told:+; told: $told}"
done <<'ROWS'
vorbaxen-event CRITICAL HARD 12 3 OK|1|2|
vorbaxen-event CRITICAL HARD 12 3 2|1|2|
vorbaxen-event OK HARD 12 3 CRITICAL|1|1|
vorbaxen-event OK HARD 12 3 2|1|1|
vorbaxen-event OK HARD 12 3 WARNING|1|1|
vorbaxen-event OK HARD 12 3 UNKNOWN|1|1|
vorbaxen-event OK HARD 12 3 CRITICAL HARD|1|1|
vorbaxen-event OK HARD 12 3 UNKNOWN SOFT|0||
vorbaxen-event OK HARD 12 3 CRITICAL SOFT|0||
vorbaxen-event OK HARD 12 3 OK|0||
vorbaxen-event OK HARD 12 3 0|0||
vorbaxen-event OK HARD 12 3 OK HARD|0||
vorbaxen-event OK HARD 12 3|0||vorbaxen-event: no trap for the OK of 12 3: the last state "" is none of OK, WARNING, CRITICAL, UNKNOWN (give it as the fifth argument)
vorbaxen-event CRITICAL SOFT 12 3 OK|0||
vorbaxen-event OK SOFT 12 3 CRITICAL|0||
vorbaxen-event WARNING HARD 12 3 OK|0||
vorbaxen-event UNKNOWN HARD 12 3 OK|0||
vorbaxen-event CRITICAL HARD x 3 OK|0||vorbaxen-event: vorbaxen linkDown x 3 ended with status 1
vorbaxen-zabbix problem 12 3|1|2|
vorbaxen-zabbix recovery 12 3|1|1|
vorbaxen-zabbix 1 12 3|0||
vorbaxen-zabbix problem x 3|0||vorbaxen-zabbix: vorbaxen linkDown x 3 ended with status 1
ROWS


echo "== snmptrapd on 127.0.0.1:162 alone with the drop-ins of examples/snmptrapd, as the README installs them"
examples=/usr/share/doc/vorbaxen/examples
install -D -m 0644 "$examples/snmptrapd/loopback-socket.conf" /etc/systemd/system/snmptrapd.socket.d/vorbaxen-loopback.conf
install -D -m 0644 "$examples/snmptrapd/loopback-service.conf" /etc/systemd/system/snmptrapd.service.d/vorbaxen-loopback.conf
# systemd is not the init of this root, so it cannot start the units here:
# they are verified with their drop-ins, and the service's command line is
# run by hand. The socket unit's list must end with the loopback alone.
systemd-analyze verify snmptrapd.socket snmptrapd.service >"$work/verify.out" 2>&1 ||
  { cat "$work/verify.out" >&2; fail "systemd-analyze verify refuses the units with the drop-ins"; }
if grep -v 'kernel does not support IPv6' "$work/verify.out" | grep -q .; then
  cat "$work/verify.out" >&2
  fail "systemd-analyze verify has something to say of the units with the drop-ins"
fi
echo "systemd-analyze verify snmptrapd.socket snmptrapd.service: no complaint"
listen=$(cat /lib/systemd/system/snmptrapd.socket /etc/systemd/system/snmptrapd.socket.d/*.conf |
  sed -n 's/^ListenDatagram=//p' | awk '$0 == "" { n = 0; delete list; next } { list[n++] = $0 } END { for (i = 0; i < n; i++) print list[i] }')
[ "$listen" = 127.0.0.1:162 ] || fail "the socket unit listens on: $listen"
echo "snmptrapd.socket with its drop-in listens on: $listen"
command_line=$(sed -n 's/^ExecStart=\(..*\)/\1/p' /etc/systemd/system/snmptrapd.service.d/vorbaxen-loopback.conf)
[ -n "$command_line" ] || fail "the service's drop-in has no command line"
echo "snmptrapd.service with its drop-in runs: $command_line"
# The README's snmptrapd.conf for receiving: the community of the program
# accepted and logged.
cp /etc/snmp/snmptrapd.conf "$work/snmptrapd.conf.debian"
printf 'authCommunity log gardomex\n' >/etc/snmp/snmptrapd.conf
cat >"$work/receiver-by-hand.sh" <<'INNER'
#!/bin/sh
# In a network of its own: the service's command line, where it binds, and
# one run of the program, whose trap the daemon logs on its standard output
# (the journal, under systemd).
set -e
work=$1 sample=$2
shift 2
ip link set lo up
SNMP_PERSISTENT_DIR=$work/snmp-state "$@" >"$work/by-hand.out" 2>&1 &
daemon=$!
for _ in $(seq 50); do
  if ss -uln | grep -q ':162 '; then break; fi
  sleep 0.1
done
ss -ulpn 'sport = :162' >"$work/ss.out"
vorbaxen --check "$sample" >"$work/check-bound.out" || true
status=0
vorbaxen "$sample" linkDown 12 3 || status=$?
sleep 0.3
kill "$daemon"
wait "$daemon" || true
exit "$status"
INNER
chmod 0755 "$work/receiver-by-hand.sh"
status=0
# shellcheck disable=SC2086  # the words of the unit's command line
unshare --net "$work/receiver-by-hand.sh" "$work" "$sample" $command_line || status=$?
cp "$work/snmptrapd.conf.debian" /etc/snmp/snmptrapd.conf
echo "ss -ulpn 'sport = :162' with the daemon of the drop-in:"
cat "$work/ss.out"
[ "$(awk 'NR > 1 { print $4 }' "$work/ss.out")" = 127.0.0.1:162 ] ||
  fail "the daemon of the drop-in is not bound to 127.0.0.1:162 alone"
[ "$status" -eq 0 ] || fail "the run with the daemon of the drop-in ended with status $status"
grep -q 'TRAP, SNMP v1, community gardomex' "$work/by-hand.out" ||
  { cat "$work/by-hand.out" >&2; fail "the daemon's log level of the drop-in does not show the received trap"; }
echo "what the daemon logged (the journal, under systemd):"
cat "$work/by-hand.out"
[ ! -e "$log" ] || fail "the run with the daemon of the drop-in made a log"
echo "vorbaxen --check with the daemon of the drop-in:"
cat "$work/check-bound.out"
grep -q '^VORBAXEN OK - .* receiver=1;;1:;0$' "$work/check-bound.out" || fail "--check does not see the daemon of the drop-in"

echo "== with nothing on 127.0.0.1:162 the trap is lost, and the run and --check say so"
status=0
unshare --net sh -c 'ip link set lo up; exec vorbaxen --check "$1" >"$2/check-none.out"' sh "$sample" "$work" || status=$?
cat "$work/check-none.out"
[ "$status" -eq 2 ] && grep -q '^VORBAXEN CRITICAL - nothing receives traps on 127.0.0.1:162: every trap would be lost | .* receiver=0;;1:;0$' "$work/check-none.out" ||
  fail "--check without a receiver ended with status $status"
status=0
unshare --net sh -c 'ip link set lo up; exec vorbaxen "$1" linkDown 12 3' sh "$sample" || status=$?
echo "the run without a receiver ended with status $status and logged:"
cat -A "$log" | sed 's/\^M\$$/  [CR LF]/'
[ "$status" -eq 5 ] || fail "the run without a receiver ended with status $status, not 5"
grep -q ' nothing received the trap on 127\.0\.0\.1:162 (connection refused): it was lost'$'\r''$' "$log" ||
  fail "the run without a receiver did not log the lost trap"
rm -f "$log"

echo "== snmptt's definition of the trap of examples/manager, with Debian's snmptt"
cat >"$work/snmptt.ini" <<INI
[General]
snmptt_system_name = vorbaxen-package-test
mode = standalone
multiple_event = 1
dns_enable = 0
net_snmp_perl_enable = 0
[Logging]
stdout_enable = 0
log_enable = 1
log_file = $work/snmptt.log
log_system_enable = 0
unknown_trap_log_enable = 1
unknown_trap_log_file = $work/snmptt-unknown.log
syslog_enable = 0
syslog_system_enable = 0
[Debugging]
DEBUGGING = 0
[TrapFiles]
snmptt_conf_files = <<END
$examples/manager/vorbaxen.snmptt.conf
END
INI
cat >"$work/snmptrapd-snmptt.conf" <<CONF
authCommunity log,execute gardomex
traphandle default /usr/sbin/snmptt --ini=$work/snmptt.ini
CONF
rm -f "$work/snmptt.log" "$work/snmptt-unknown.log"
for trap_type in linkDown linkUp; do
  cat >"$work/snmptt-trial.sh" <<INNER
#!/bin/sh
set -e
ip link set lo up
SNMP_PERSISTENT_DIR=$work/snmp-state snmptrapd -f -LOi -On -m '' -C -c $work/snmptrapd-snmptt.conf \
  udp:127.0.0.1:162 >$work/snmptt-trapd.out 2>&1 &
daemon=\$!
for _ in \$(seq 50); do
  if ss -uln | grep -q '127\.0\.0\.1:162 '; then break; fi
  sleep 0.1
done
vorbaxen $sample $trap_type 12 3
# snmptt runs once for the trap, after the daemon received it.
for _ in \$(seq 50); do
  if [ -s $work/snmptt.log ] && [ \$(wc -l <$work/snmptt.log) -ge $([ $trap_type = linkDown ] && echo 1 || echo 2) ]; then break; fi
  sleep 0.1
done
kill \$daemon
wait \$daemon || true
INNER
  chmod 0755 "$work/snmptt-trial.sh"
  unshare --net "$work/snmptt-trial.sh" || fail "the snmptt trial of $trap_type failed"
done
echo "snmptt's log:"
cat "$work/snmptt.log"
[ ! -s "$work/snmptt-unknown.log" ] || { cat "$work/snmptt-unknown.log" >&2; fail "snmptt took the trap for an unknown one"; }
link_text='interface FastEthernet0/3 (ifIndex 3, alias Uplink to core), VLAN 20, trunk code 1, speed 100000000'
grep -q "\.1\.3\.6\.1\.4\.1\.2156\.1\.15\.2\.0\.8 Major \"Status Events\" 203\.0\.113\.5 - Link down on 203\.0\.113\.5: $link_text" "$work/snmptt.log" ||
  fail "snmptt logged no link-down line for the linkDown trap"
grep -q "\.1\.3\.6\.1\.4\.1\.2156\.1\.15\.2\.0\.8 Normal \"Status Events\" 203\.0\.113\.5 - Link up on 203\.0\.113\.5: $link_text" "$work/snmptt.log" ||
  fail "snmptt logged no link-up line for the linkUp trap"
[ "$(wc -l <"$work/snmptt.log")" = 2 ] || fail "snmptt logged $(wc -l <"$work/snmptt.log") lines for two traps"
[ ! -e "$log" ] || fail "the snmptt trial's runs made a log"

echo "== the MIB module of examples/manager, with smilint"
mib=$examples/manager/VORBAXEN-MIB.txt
smilint -m -l 3 "$mib" >"$work/smilint.out" 2>&1 || true
base_modules='RFC1155-SMI|RFC-1212|RFC-1215|IF-MIB'
imported='enterprises|ifIndex|ifDescr|ifSpeed|ifOperStatus|ifAlias'
if grep -Eq "\{module-not-found\} failed to locate MIB module \`($base_modules)'" "$work/smilint.out"; then
  # Debian keeps those modules in non-free alone: every check that needs
  # none of them, that is every message but those of the missing imports.
  grep -Ev "\{module-not-found\} failed to locate MIB module \`($base_modules)'|\{object-identifier-unknown\} unknown object identifier label \`($imported)'|\{notification-object-type\} object \`($imported)' of notification \`vorbaxenLinkChange' must be a scalar or column" \
    "$work/smilint.out" >"$work/smilint.rest" || true
  if [ -s "$work/smilint.rest" ]; then cat "$work/smilint.rest" >&2; fail "smilint -l 3 finds fault with the MIB module"; fi
  echo "smilint -l 3 without the base modules ($(grep -Eo "MIB module \`($base_modules)'" "$work/smilint.out" | sed "s/MIB module //; s/[\`']//g" | paste -sd' ')):" \
    "$(wc -l <"$work/smilint.out") messages, every one from an import this machine lacks; nothing else"
else
  if [ -s "$work/smilint.out" ]; then cat "$work/smilint.out" >&2; fail "smilint -l 3 finds fault with the MIB module"; fi
  echo "smilint -l 3 with the base modules present: no message"
fi

echo "== --help, -h and --version print on stdout only and touch nothing"
ls -A /usr/bin >"$work/usr-bin.before"
for user in root "$member"; do
  for word in --help -h --version; do
    rm -f "$work/traps.log"
    status=0
    unshare --net --mount "$work/in-namespace.sh" "$work" "$user" 022 no vorbaxen "$word" || status=$?
    [ "$status" -eq 0 ] || soft_fail "vorbaxen $word as $user ended with status $status, not 0"
    [ -s "$work/run.out" ] || soft_fail "vorbaxen $word as $user printed nothing on stdout"
    [ ! -s "$work/run.err" ] || soft_fail "vorbaxen $word as $user printed on stderr: $(cat "$work/run.err")"
    if [ "$word" = --version ] && [ "$(cat "$work/run.out")" != "vorbaxen $release" ]; then
      soft_fail "vorbaxen --version printed: $(cat "$work/run.out")"
    fi
    [ "$(traps_received)" = 0 ] || soft_fail "vorbaxen $word as $user sent a trap"
    [ -z "$(ls -A "$log_dir")" ] || soft_fail "vorbaxen $word as $user created $(ls -A "$log_dir")"
    [ -z "$(ls -A "$work/cwd")" ] || soft_fail "vorbaxen $word as $user created files in its working directory"
    ls -A /usr/bin | cmp -s - "$work/usr-bin.before" || soft_fail "vorbaxen $word as $user created a file in /usr/bin"
    rm -f "$log" "$work/cwd"/* 2>/dev/null || true
  done
done

echo "== --check's commands where the monitors read them, and its usage"
# The commands the package installs for the monitors run this command line.
grep -q '"/usr/bin/vorbaxen", "--check", "$vorbaxen_reports$"' /usr/share/icinga2/include/plugins-contrib.d/vorbaxen.conf ||
  fail "the Icinga 2 command is not where Icinga 2 reads it"
grep -q "command_line *[/]usr/bin/vorbaxen --check '\$ARG1\$'" /etc/nagios-plugins/config/vorbaxen.cfg ||
  fail "the Nagios command is not where nagios4 reads it"
# (What the check reports, and the monitors' reading of it, are tried with a
# receiver in scripts/package-test-monitors.sh.)
for word in --help -h; do
  status=0
  helped=$(vorbaxen --check "$word") || status=$?
  [ "$status" -eq 3 ] || soft_fail "vorbaxen --check $word ended with status $status, not 3 (UNKNOWN)"
  [ "${helped%%$'\n'*}" = "VORBAXEN UNKNOWN - usage: vorbaxen --check DIRECTORY" ] ||
    soft_fail "vorbaxen --check $word printed: $helped"
done
status=0
vorbaxen --check "$sample" extra >/dev/null || status=$?
[ "$status" -eq 3 ] || soft_fail "vorbaxen --check with a second word ended with status $status, not 3 (UNKNOWN)"
[ -z "$(ls -A "$log_dir")" ] || soft_fail "--check wrote in $log_dir: $(ls -A "$log_dir")"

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
run_installed "$member" 022 vorbaxen /nonexistent linkDown 1 2
kept=$(md5sum <"$log")
apt_quiet remove vorbaxen
[ ! -e /usr/bin/vorbaxen ] || fail "/usr/bin/vorbaxen is still there after removal"
[ -f "$log" ] && [ "$(md5sum <"$log")" = "$kept" ] || fail "remove did not keep the log"
[ -f /etc/logrotate.d/vorbaxen ] || fail "remove took the logrotate snippet, a configuration file"
apt_quiet purge vorbaxen
[ ! -e "$log_dir" ] || fail "$log_dir is still there after purge"
[ ! -e /etc/logrotate.d/vorbaxen ] || fail "the logrotate snippet is still there after purge"
[ ! -e /usr/share/man/man1/vorbaxen.1.gz ] || fail "the manual page is still there after purge"
[ ! -e /usr/share/doc/vorbaxen ] || fail "/usr/share/doc/vorbaxen is still there after purge"
getent group vorbaxen >/dev/null || fail "purge removed the group vorbaxen"

echo "== the upgrade from the package that CPack made moves its log once, raced by a member"
# A root file that the member must never get: the race of a member who swaps
# the moved log for a link to it between the move and a chown.
secret=/root/secret
printf 'root only\n' >"$secret"
chmod 0600 "$secret"
# As the member: as soon as a plain log appears, rename it away and put a
# link to the secret in its place. In perl (Essential in Debian), so that no
# fork stands between seeing the file and swapping it.
cat >"$work/racer.pl" <<'RACER'
my ($log, $secret) = @ARGV;
while (1) {
  if (-f $log && !-l $log && rename($log, "$log.taken")) { symlink($secret, $log); }
}
RACER
for round in 1 2 3 4 5; do
  dpkg -i "$old_deb" >/dev/null 2>&1 || fail "installing the stand-in of 1.0.0 (round $round)"
  [ -d "$log_dir" ] || install -d -m 2770 -g vorbaxen "$log_dir"
  rm -f "$log_dir"/debug2me.txt*
  printf '2026-01-01 00:00:00 Argument Error\r\nCommandLine = \r\n\r\n' >"$old_log"
  chmod 0644 "$old_log"
  moved=$(md5sum <"$old_log")
  setpriv --reuid="$member" --regid="$member" --init-groups perl "$work/racer.pl" "$log" "$secret" &
  racer=$!
  status=0
  dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || status=$?
  kill "$racer"
  wait "$racer" 2>/dev/null || true
  [ "$(stat -c '%a %U %G' "$secret")" = "600 root root" ] ||
    fail "the raced upgrade handed $secret to the group: $(stat -c '%a %U %G' "$secret") (round $round)"
  got=$(setpriv --reuid="$member" --regid="$member" --init-groups cat "$secret" 2>/dev/null || true)
  [ -z "$got" ] || fail "the member read $secret after the raced upgrade (round $round)"
  [ "$status" -eq 0 ] || { cat "$work/dpkg.out" >&2; fail "the raced upgrade (round $round)"; }
  [ ! -e "$old_log" ] || fail "$old_log is still there after the upgrade (round $round)"
  # The member may have taken the moved log away, which a member may do;
  # whichever name it has now, it is the old log, the group's own.
  for candidate in "$log" "$log.taken"; do
    if [ -f "$candidate" ] && [ ! -L "$candidate" ]; then
      [ "$(md5sum <"$candidate")" = "$moved" ] || fail "$candidate is not the old log (round $round)"
      [ "$(stat -c '%a %U %G' "$candidate")" = "660 root vorbaxen" ] ||
        fail "the moved log is $(stat -c '%a %U %G' "$candidate") (round $round)"
    fi
  done
  echo "round $round: $secret is $(stat -c '%a %U %G' "$secret"); $(ls "$log_dir" | tr '\n' ' ')"
done

echo "== the upgrade without a race: the log moved, the member appends to it"
dpkg -i "$old_deb" >/dev/null 2>&1
rm -f "$log_dir"/debug2me.txt*
printf '2026-01-01 00:00:00 Argument Error\r\nCommandLine = \r\n\r\n' >"$old_log"
chmod 0644 "$old_log"
moved=$(md5sum <"$old_log")
apt_quiet install --no-install-recommends "$deb"
[ ! -e "$old_log" ] || fail "$old_log is still there after the upgrade"
[ -f "$log" ] && [ "$(md5sum <"$log")" = "$moved" ] || fail "the old log was not moved to $log"
[ "$(stat -c '%a %U %G' "$log")" = "660 root vorbaxen" ] || fail "the moved log is $(stat -c '%a %U %G' "$log")"
run_installed "$member" 022 vorbaxen "$sample" linkDown 12 3
[ "$status" -eq 0 ] && [ "$(startup_blocks)" = 1 ] || fail "the member cannot append to the moved log"
# Reinstalling the same version moves nothing again.
printf 'another\r\n' >"$old_log"
dpkg -i "$deb" >/dev/null
[ -f "$old_log" ] || fail "a reinstall moved a log from /usr/bin again"
rm -f "$old_log"
apt_quiet purge vorbaxen

if [ ${#soft_failures[@]} -gt 0 ]; then
  echo "package-test: ${#soft_failures[@]} check(s) failed" >&2
  exit 1
fi
echo "package-test: the trials in the throwaway root passed"
