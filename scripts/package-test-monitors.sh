#!/usr/bin/env bash
# The package in the two monitors of Debian 12, run by scripts/package-test.sh
# as root inside a throwaway root that holds icinga2 and nagios4, in a private
# network of its own, never on a machine of its own. For each monitor in turn:
# the event handler of the README, with the hook installed as the README says,
# on a service whose check goes OK, then CRITICAL until the state is hard, then
# OK again, must send no trap for the first OK, linkDown for the hard CRITICAL
# and linkUp for the hard OK; and the service of examples/monitoring must run
# the command the package installed for that monitor, whose performance data
# the monitor must take as they are. The community goes to the hook through
# the daemon's environment.
#   package-test-monitors.sh PACKAGE
set -euo pipefail

deb=$1
[ -f /vorbaxen-test/package-test-monitors.sh ] ||
  { echo "package-test-monitors: runs only inside the root that scripts/package-test.sh makes" >&2; exit 1; }

work=/vorbaxen-test/work
sample=/usr/share/doc/vorbaxen/examples/sample
hooks=/usr/share/doc/vorbaxen/examples/hooks
examples=/usr/share/doc/vorbaxen/examples/monitoring
mkdir -p "$work"

fail() {
  echo "package-test: FAILED: $*" >&2
  exit 1
}

# Waits up to a minute for the command to succeed.
wait_for() {
  local what=$1
  shift
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  fail "waited a minute for $what"
}

ip link set lo up
DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i"; }
# Debian's icinga2 and nagios4 both run their checks and handlers as nagios.
adduser --quiet nagios vorbaxen
install -D -m 0755 "$hooks/vorbaxen-event" /usr/local/lib/vorbaxen/vorbaxen-event
sed -i "s|^REPORTS=/srv/netdata |REPORTS=$sample |" /usr/local/lib/vorbaxen/vorbaxen-event

# The interface's check: the state it answers is the one in a file, and each
# check is counted, so that the trial can wait for the monitor's checks.
cat >/usr/local/bin/vorbaxen-test-link <<'CHECK'
#!/bin/sh
echo . >>/run/vorbaxen-test/checks
read -r state </run/vorbaxen-test/state
echo "link state $state"
exit "$state"
CHECK
chmod 0755 /usr/local/bin/vorbaxen-test-link
mkdir -p /run/vorbaxen-test
chmod 0777 /run/vorbaxen-test

printf 'disableAuthorization yes\n' >"$work/snmptrapd.conf"
SNMP_PERSISTENT_DIR=$work/snmp-state snmptrapd -f -C -c "$work/snmptrapd.conf" -m '' -On \
  -Lf "$work/traps.log" udp:127.0.0.1:162 &
receiver=$!
trap 'kill "$receiver" 2>/dev/null || true' EXIT
receiver_listens() { ss -uln | grep -q '127\.0\.0\.1:162 '; }
wait_for "the receiver" receiver_listens

traps_received() { grep -c 'TRAP, SNMP v1' "$work/traps.log" 2>/dev/null || true; }
checks_made() { if [ -f /run/vorbaxen-test/checks ]; then wc -l </run/vorbaxen-test/checks; else echo 0; fi; }
at_least_checks() { [ "$(checks_made)" -ge "$1" ]; }
at_least_traps() { [ "$(traps_received)" -ge "$1" ]; }
# The operational status of every trap so far, in order: 2 down, 1 up.
trap_statuses() {
  sed -n 's/.*\.1\.3\.6\.1\.2\.1\.2\.2\.1\.8\.3 = INTEGER: \([0-9]\).*/\1/p' "$work/traps.log" | paste -sd' '
}

# Runs the monitor's daemon through the interface's states.
#   try_monitor NAME COMMAND...
try_monitor() {
  local name=$1 daemon traps_before
  shift
  echo 0 >/run/vorbaxen-test/state
  rm -f /run/vorbaxen-test/checks
  traps_before=$(traps_received)
  "$@" >"$work/$name.out" 2>&1 &
  daemon=$!
  # Three checks: the first, and two more after it, each of which a handler
  # that took the first OK for a recovery would have had time to act on.
  wait_for "$name's first checks" at_least_checks 3
  sleep 3
  [ "$(traps_received)" = "$traps_before" ] || fail "$name: the first OK sent a trap: $(trap_statuses)"
  echo "$name: after $(checks_made) OK checks, no trap"
  echo 2 >/run/vorbaxen-test/state
  wait_for "$name's linkDown" at_least_traps $((traps_before + 1))
  echo "$name: CRITICAL until hard, after $(checks_made) checks: $(trap_statuses)"
  echo 0 >/run/vorbaxen-test/state
  wait_for "$name's linkUp" at_least_traps $((traps_before + 2))
  # More checks, OK all, which must send nothing more.
  local checks
  checks=$(checks_made)
  wait_for "$name's later checks" at_least_checks $((checks + 3))
  sleep 1
  if declare -F "${name}_before_stop" >/dev/null; then "${name}_before_stop"; fi
  kill "$daemon"
  wait "$daemon" || true
  echo "$name: OK again, after $(checks_made) checks: $(trap_statuses)"
  [ "$(traps_received)" = $((traps_before + 2)) ] || fail "$name sent $(traps_received) traps in all, not $((traps_before + 2))"
  [ "$(trap_statuses | awk '{ print $(NF - 1), $NF }')" = "2 1" ] ||
    fail "$name's traps were not linkDown, then linkUp: $(trap_statuses)"
  [ "$(grep 'TRAP, SNMP v1' "$work/traps.log" | tail -n 2 | grep -c "community $community\$")" = 2 ] ||
    fail "$name's hook did not send the community of the daemon's environment: $(grep 'TRAP, SNMP v1' "$work/traps.log")"
}

echo "== Icinga 2"
cat >/etc/icinga2/conf.d/vorbaxen-test.conf <<'CONF'
object CheckCommand "vorbaxen-test-link" {
  command = [ "/usr/local/bin/vorbaxen-test-link" ]
}
// The README's event command.
object EventCommand "vorbaxen-link" {
  command = [ "/usr/local/lib/vorbaxen/vorbaxen-event",
              "$service.state$", "$service.state_type$",
              "$host.vars.vorbaxen_recno$", "$service.vars.vorbaxen_ifindex$",
              "$service.last_state$", "$service.last_state_type$" ]
}
object Host "sw-core-1" {
  address = "127.0.0.1"
  check_command = "dummy"
  vars.vorbaxen_recno = 12
}
object Service "if-3" {
  host_name = "sw-core-1"
  check_command = "vorbaxen-test-link"
  check_interval = 1s
  retry_interval = 1s
  max_check_attempts = 2
  vars.vorbaxen_ifindex = 3
  event_command = "vorbaxen-link"
}
CONF
sed "s|/srv/netdata|$sample|; s|check_interval = 1h|check_interval = 2s|" "$examples/vorbaxen-service.conf" \
  >/etc/icinga2/conf.d/vorbaxen-service.conf
icinga2 feature enable perfdata >/dev/null
icinga2 daemon -C >"$work/icinga2-validate.out" 2>&1 || { cat "$work/icinga2-validate.out" >&2; fail "icinga2 daemon -C"; }
install -d -o nagios -g nagios /run/icinga2 /run/icinga2/cmd
# The community reaches the hook through the daemon's environment, as the
# README's drop-in hands it over.
community=s3cr3t-community
try_monitor icinga2 env VORBAXEN_TRAP_COMMUNITY=$community icinga2 daemon
perfdata=$(grep -h 'SERVICEDESC::vorbaxen-database' /var/spool/icinga2/perfdata/service-perfdata* | tail -n 1)
[[ "$perfdata" == *$'\t''SERVICEPERFDATA::rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds='*'s;;;0 receiver=1;;1:;0'$'\t''SERVICECHECKCOMMAND::vorbaxen-check'$'\t'* ]] ||
  fail "Icinga 2's perfdata of the vorbaxen-check service: $perfdata"
echo "icinga2: ${perfdata//$'\t'/ }"
! grep -i 'perfdata' /var/log/icinga2/icinga2.log | grep -iE 'invalid|ignor' ||
  fail "Icinga 2 took the check's performance data for invalid"

echo "== Nagios 4"
# One second for each interval unit, so that the checks come quickly.
sed -i 's/^interval_length=60$/interval_length=1/' /etc/nagios4/nagios.cfg
cat >/etc/nagios4/conf.d/vorbaxen-test.cfg <<'CONF'
define command {
    command_name  vorbaxen-test-link
    command_line  /usr/local/bin/vorbaxen-test-link
}
define command {
    command_name  vorbaxen-test-up
    command_line  /bin/true
}
# The README's event command.
define command {
    command_name  vorbaxen-link
    command_line  /usr/local/lib/vorbaxen/vorbaxen-event $SERVICESTATE$ $SERVICESTATETYPE$ $_HOSTVORBAXEN_RECNO$ $_SERVICEVORBAXEN_IFINDEX$ $LASTSERVICESTATE$
}
define host {
    use                 generic-host
    host_name           sw-core-1
    address             127.0.0.1
    check_command       vorbaxen-test-up
    max_check_attempts  1
    _VORBAXEN_RECNO     12
}
define service {
    use                  generic-service
    host_name            sw-core-1
    service_description  if-3
    check_command        vorbaxen-test-link
    check_interval       1
    retry_interval       1
    max_check_attempts   2
    _VORBAXEN_IFINDEX    3
    event_handler        vorbaxen-link
}
CONF
sed "s|/srv/netdata|$sample|; s|check_interval          60|check_interval          2|" "$examples/vorbaxen-service.cfg" \
  >/etc/nagios4/conf.d/vorbaxen-service.cfg
nagios4 -v /etc/nagios4/nagios.cfg >"$work/nagios4-verify.out" 2>&1 || { cat "$work/nagios4-verify.out" >&2; fail "nagios4 -v"; }
install -d -o nagios -g nagios /run/nagios4 /var/lib/nagios4/rw
# What Nagios holds of the example service, from its status file, which it
# writes every second here and removes when it stops.
sed -i 's/^status_update_interval=.*/status_update_interval=1/' /etc/nagios4/nagios.cfg
example_status() {
  awk '/^servicestatus \{/ { block = ""; mine = 0 } { block = block $0 "\n" }
       /^\tservice_description=vorbaxen database$/ { mine = 1 }
       /^\t\}/ && mine { printf "%s", block; mine = 0 }' /var/lib/nagios4/status.dat 2>/dev/null
}
example_checked() { example_status | grep -q '^[[:space:]]*performance_data=rows='; }
nagios4_before_stop() {
  wait_for "Nagios's check of the example service" example_checked
  example_status >"$work/nagios4-example.status"
}
try_monitor nagios4 env VORBAXEN_TRAP_COMMUNITY=$community nagios4 /etc/nagios4/nagios.cfg
grep -Eq '^\s*plugin_output=VORBAXEN OK - 57 rows, each gives a trap$' "$work/nagios4-example.status" &&
  grep -Eq '^\s*performance_data=rows=57;;;0 failing=0;;0;0 unreachable=0;0;;0 seconds=[0-9]+\.[0-9]{2}s;;;0 receiver=1;;1:;0$' \
    "$work/nagios4-example.status" &&
  grep -Eq '^\s*check_command=vorbaxen-check!' "$work/nagios4-example.status" ||
  { cat "$work/nagios4-example.status" >&2; fail "Nagios's status of the vorbaxen-check service"; }
echo "nagios4: $(grep -E '^\s*(plugin_output|performance_data)=' "$work/nagios4-example.status" | sed 's/^\s*//' | paste -sd' ')"
echo "package-test: the monitors' trials passed"
