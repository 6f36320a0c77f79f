#!/usr/bin/env bash
# The demo: builds the tool, starts a trap receiver on 127.0.0.1:162, runs
#   vorbaxen examples/sample linkDown 12 3
# and shows the trap as the receiver decoded it and the tool's exit status.
#
# The receiver runs in a private network namespace, so that it neither
# clashes with nor disturbs a receiver of this machine: root gets one
# directly, any other user inside a user namespace of its own in which it is
# root (and may so bind port 162). Where neither can be had, root's receiver
# listens on the machine's own loopback, and the script says so; any other
# user is told why the demo cannot run.
set -euo pipefail
cd "$(dirname "$0")/.."
# snmptrapd lives in /usr/sbin, which a normal user's PATH often lacks.
export PATH=$PATH:/usr/sbin:/sbin

# VORBAXEN_DEMO_BINARY names a program built already (the tests use it);
# otherwise the demo builds build/vorbaxen.
if [ -z "${VORBAXEN_DEMO_NETWORK:-}" ] && [ -z "${VORBAXEN_DEMO_BINARY:-}" ]; then
  source scripts/deps.sh
  vorbaxen_install_missing "${vorbaxen_packages[@]}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target vorbaxen >/dev/null
fi
binary=${VORBAXEN_DEMO_BINARY:-build/vorbaxen}
log=$(dirname "$binary")/debug2me.txt

if [ -z "${VORBAXEN_DEMO_NETWORK:-}" ]; then

  if unshare --net true 2>/dev/null; then
    VORBAXEN_DEMO_NETWORK=private exec unshare --net "$0" "$@"
  fi
  if unshare --user --map-root-user --net true 2>/dev/null; then
    VORBAXEN_DEMO_NETWORK=private exec unshare --user --map-root-user --net "$0" "$@"
  fi
  if [ "$(id -u)" -ne 0 ]; then
    echo "demo: the trap receiver needs port 162 in a private network, which needs root or a user" \
      "namespace, and this machine refuses user namespaces to $(id -un)" \
      "(see sysctl user.max_user_namespaces and kernel.unprivileged_userns_clone); run it as root" >&2
    exit 1
  fi
  echo "note: no private network namespace can be made here; the receiver listens on this machine's loopback"
  export VORBAXEN_DEMO_NETWORK=shared
fi

if [ "$VORBAXEN_DEMO_NETWORK" = private ]; then
  ip link set lo up
fi

work=$(mktemp -d /tmp/vorbaxen-demo-XXXXXX)
receiver=""
cleanup() {
  if [ -n "$receiver" ]; then
    kill "$receiver" 2>/dev/null || true
    wait "$receiver" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The receiver logs every trap it gets, without asking for a community, with
# numeric names so that no MIB files are needed.
cat >"$work/snmptrapd.conf" <<'EOF'
disableAuthorization yes
EOF
# Its persistent state goes to the demo's own directory, so that nothing is
# left behind in /var/lib/snmp; made beforehand, so that the receiver does not
# report making it in the middle of the trap it shows.
mkdir -p "$work/snmp-state/cert_indexes"
SNMP_PERSISTENT_DIR="$work/snmp-state" snmptrapd -f -C -c "$work/snmptrapd.conf" -m '' -On -Lf "$work/traps.log" \
  -p "$work/snmptrapd.pid" udp:127.0.0.1:162 &
receiver=$!

for _ in $(seq 50); do
  if ss -uln 2>/dev/null | grep -q '127\.0\.0\.1:162 '; then break; fi
  if ! kill -0 "$receiver" 2>/dev/null; then
    if [ "$VORBAXEN_DEMO_NETWORK" = shared ]; then
      echo "demo: the receiver did not start (is 127.0.0.1:162 in use already?)" >&2
    else
      echo "demo: the receiver did not start in the private network (see its words above)" >&2
    fi
    exit 1
  fi
  sleep 0.1
done
echo "receiver: snmptrapd on udp:127.0.0.1:162 ($VORBAXEN_DEMO_NETWORK network)"

echo "running: vorbaxen examples/sample linkDown 12 3"
status=0
"$binary" examples/sample linkDown 12 3 || status=$?

# The trap leaves during the run; give the receiver a moment to write it.
for _ in $(seq 30); do
  if grep -q 'TRAP' "$work/traps.log" 2>/dev/null; then break; fi
  sleep 0.1
done
echo
echo "--- the trap as the receiver decoded it ---"
if grep -q 'TRAP' "$work/traps.log" 2>/dev/null; then
  grep -v -e '^NET-SNMP version' -e 'Stopped\.$' "$work/traps.log"
else
  echo "(no trap arrived)"
fi
echo "-------------------------------------------"
echo "vorbaxen exit status: $status"
if [ "$status" -ne 0 ] && [ -f "$log" ]; then
  echo "its debug log ($log) ends with:"
  tail -n 5 "$log"
fi
[ "$status" -eq 0 ] && grep -q 'TRAP' "$work/traps.log" 2>/dev/null
