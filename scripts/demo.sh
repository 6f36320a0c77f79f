#!/usr/bin/env bash
# The demo: builds the tool, starts a trap receiver on 127.0.0.1:162, runs
#   vorbaxen examples/sample linkDown 12 3
# and shows the trap as the receiver decoded it and the tool's exit status.
#
# The receiver runs in a private network namespace when one can be made, so
# that it neither clashes with nor disturbs a receiver of this machine;
# otherwise it listens on the machine's own loopback, and the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ -z "${VORBAXEN_DEMO_NETWORK:-}" ]; then
  source scripts/deps.sh
  vorbaxen_install_missing "${vorbaxen_packages[@]}"
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target vorbaxen >/dev/null

  if unshare --net true 2>/dev/null; then
    VORBAXEN_DEMO_NETWORK=private exec unshare --net "$0" "$@"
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
    echo "the receiver did not start (is 127.0.0.1:162 in use already?)" >&2
    exit 1
  fi
  sleep 0.1
done
echo "receiver: snmptrapd on udp:127.0.0.1:162 ($VORBAXEN_DEMO_NETWORK network)"

echo "running: vorbaxen examples/sample linkDown 12 3"
status=0
build/vorbaxen examples/sample linkDown 12 3 || status=$?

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
if [ "$status" -ne 0 ] && [ -f build/debug2me.txt ]; then
  echo "its debug log (build/debug2me.txt) ends with:"
  tail -n 5 build/debug2me.txt
fi
