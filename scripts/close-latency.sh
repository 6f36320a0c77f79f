#!/usr/bin/env bash
# Measures how soon a close request ends a run: SIGTERM is sent in each of the
# three pauses, and the time from the signal to the end of the process is
# taken. Runs in a private network namespace, so the trap reaches no one.
# Usage: scripts/close-latency.sh [RUNS_PER_PAUSE]   (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != "--inside" ]; then
  exec unshare --net bash "$0" --inside "${1:-20}"
fi
runs=$2
ip link set lo up
binary=build/vorbaxen
[ -x "$binary" ] || { echo "build first: scripts/test.sh or cmake --build build" >&2; exit 1; }

printf '| pause | signal sent at | runs | ended by SIGTERM | median ms | max ms |\n|---|---|---|---|---|---|\n'
for case in "after opening:0.5" "after sending:1.5" "after closing:2.25"; do
  name=${case%%:*}
  delay=${case##*:}
  latencies=()
  by_signal=0
  for _ in $(seq "$runs"); do
    "$binary" examples/sample linkDown 12 3 &
    child=$!
    sleep "$delay"
    sent=$EPOCHREALTIME
    kill -TERM "$child"
    status=0
    wait "$child" || status=$?
    ended=$EPOCHREALTIME
    [ "$status" -eq 143 ] && by_signal=$((by_signal + 1))
    latencies+=("$(awk -v a="$sent" -v b="$ended" 'BEGIN { print (b - a) * 1000 }')")
  done
  sorted=$(printf '%s\n' "${latencies[@]}" | sort -n)
  median=$(echo "$sorted" | sed -n "$(( (runs + 1) / 2 ))p")
  max=$(echo "$sorted" | tail -n 1)
  printf '| %s | %s s | %d | %d | %.1f | %.1f |\n' "$name" "$delay" "$runs" "$by_signal" "$median" "$max"
done
