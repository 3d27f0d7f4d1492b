#!/usr/bin/env bash
# Resident memory of the headless server with every simulation on (target: under 30 MB).
#
# Starts build/server/app/motion-tracker --simulate with a fresh settings folder on a port of the
# system's choice, lets it run for a few seconds, then reports its resident set (VmRSS), the peak
# (VmHWM) and its thread count.
#   bench/server_memory.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/server/app/motion-tracker
seconds=${1:-5}
[ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }

dir=$(mktemp -d)
"$program" --simulate --settings-dir "$dir/settings" --port 0 --log-level warn >"$dir/server.log" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$dir"' EXIT

sleep "$seconds"
if ! kill -0 "$pid" 2>/dev/null; then
  echo "the server ended:" >&2
  cat "$dir/server.log" >&2
  exit 1
fi
awk '/^VmRSS/ {rss = $2} /^VmHWM/ {hwm = $2} /^Threads/ {threads = $2}
     END {printf "server_memory: resident %.1f MB, peak %.1f MB, %d threads (target: under 30 MB)\n",
          rss / 1024, hwm / 1024, threads}' "/proc/$pid/status"
