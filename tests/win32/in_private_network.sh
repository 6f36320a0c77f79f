#!/bin/sh
# Runs the command in a network namespace of its own, where only loopback
# exists and is up, so that 127.0.0.1:162 is the test's own and no other
# test's trap reaches it. Root gets the namespaces directly; another user gets
# them inside a user namespace that maps that user to itself and keeps the
# capabilities that binding port 162 needs.
#
# Wine makes a program's sockets in its wineserver, so the command needs a
# wineserver of its own inside the namespace. Wine finds the running server
# of a prefix in a directory under /tmp (named in the prefix's file
# "wineserver", or /tmp/.wine-UID); an empty directory mounted over it, seen
# only inside, makes wine start one there.
set -e
inside='set -e
ip link set lo up
for servers in "/tmp/.wine-$(id -u)" "/tmp/$(cat "${WINEPREFIX:-$HOME/.wine}/wineserver" 2>/dev/null)"; do
  [ "$servers" = /tmp/ ] && continue
  mkdir -p -m 0700 "$servers"
  mount -t tmpfs -o mode=0700 wineservers "$servers"
done
exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --net --mount -- sh -c "$inside" in-private-network "$@"
fi
exec unshare --user --map-current-user --keep-caps --net --mount -- sh -c "$inside" in-private-network "$@"
