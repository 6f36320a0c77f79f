#!/bin/sh
# Runs scripts/demo.sh with the program built already, as the user who runs
# the tests or, for root, as nobody, from a copy that user can read, and
# checks that the trap arrived.
#   demo_as_a_normal_user.sh SOURCE_DIR BINARY
set -eu
source_dir=$1 binary=$2
copy=$(mktemp -d /tmp/vorbaxen-demo-test-XXXXXX)
trap 'rm -rf "$copy"' EXIT
mkdir -p "$copy/scripts" "$copy/examples/sample"
cp "$source_dir/scripts/demo.sh" "$copy/scripts/"
cp "$source_dir/examples/sample/Reports.mdb" "$copy/examples/sample/"
cp "$binary" "$copy/vorbaxen"
chmod -R a+rX "$copy"
as_user=""
if [ "$(id -u)" -eq 0 ]; then
  chown -R 65534:65534 "$copy"
  as_user="setpriv --reuid=65534 --regid=65534 --clear-groups"
fi
status=0
$as_user env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp VORBAXEN_DEMO_BINARY="$copy/vorbaxen" \
  /bin/bash "$copy/scripts/demo.sh" >"$copy/demo.out" 2>&1 || status=$?
cat "$copy/demo.out"
if grep -q 'refuses user namespaces' "$copy/demo.out"; then
  echo "skipped: user namespaces are refused here"
  exit 77
fi
[ "$status" -eq 0 ] || { echo "demo.sh ended with status $status"; exit 1; }
grep -q 'TRAP, SNMP v1, community gardomex' "$copy/demo.out"
grep -q '^receiver: snmptrapd on udp:127.0.0.1:162 (private network)$' "$copy/demo.out"
grep -q '^vorbaxen exit status: 0$' "$copy/demo.out"
