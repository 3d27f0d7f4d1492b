#!/usr/bin/env bash
# CPU of the running server: simulated trackers and headset, one page connected.
#
# Starts build/server/app/motion-tracker --simulate-trackers --simulate-headset with a fresh
# settings folder, connects one WebSocket client that reads every text (as a page does), lets it
# settle, then reads each thread's user+system time from /proc before and after the window and
# prints the share of one core per thread and in total, with the resident memory at the end.
#   bench/server_cpu.sh [seconds]      (default 20; targets: under 1% of one core, under 20 MB)
set -euo pipefail
cd "$(dirname "$0")/.."
program=build/server/app/motion-tracker
seconds=${1:-20}
[ -x "$program" ] || { echo "build first: $program is missing" >&2; exit 1; }

dir=$(mktemp -d)
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$program" --simulate-trackers --simulate-headset --settings-dir "$dir/settings" --port "$port" --log-level warn \
  >"$dir/server.log" 2>&1 &
pid=$!
client=
trap 'kill $client $pid 2>/dev/null || true; wait $pid 2>/dev/null || true; rm -rf "$dir"' EXIT

# A minimal page: the WebSocket handshake, then every frame read and dropped.
python3 - "$port" >"$dir/client.log" 2>&1 <<'PY' &
import base64, os, socket, sys, time
port = int(sys.argv[1])
for _ in range(50):
    try:
        s = socket.create_connection(("127.0.0.1", port))
        break
    except OSError:
        time.sleep(0.1)
key = base64.b64encode(os.urandom(16)).decode()
s.sendall((f"GET / HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
total = 0
while True:
    data = s.recv(65536)
    if not data:
        break
    total += len(data)
PY
client=$!

sleep 2
kill -0 "$pid" 2>/dev/null || { echo "the server ended:" >&2; cat "$dir/server.log" >&2; exit 1; }
ticks=$(getconf CLK_TCK)
snapshot() {
  for t in /proc/$pid/task/*; do
    # Fields after the command name: utime is 14th, stime 15th of the whole line.
    read -r line <"$t/stat" || continue
    rest=${line##*) }
    set -- $rest
    echo "${t##*/} $(tr -d '\n' <"$t/comm") $((${12} + ${13}))"
  done
}
before=$(snapshot)
start=$(date +%s.%N)
sleep "$seconds"
after=$(snapshot)
elapsed=$(echo "$(date +%s.%N) - $start" | bc -l)
kill -0 "$pid" 2>/dev/null || { echo "the server ended:" >&2; cat "$dir/server.log" >&2; exit 1; }

join -j1 <(echo "$before" | sort) <(echo "$after" | sort) |
  awk -v hz="$ticks" -v s="$elapsed" '{ used = ($5 - $3) / hz; total += used;
      printf "  thread %-8s %-16s %6.2f%% of one core\n", $1, $2, 100 * used / s }
      END { printf "server_cpu: total %.2f%% of one core over %.0f s (target: under 1%%)\n", 100 * total / s, s }'
awk '/^VmRSS/ {printf "server_cpu: resident %.1f MB (target: under 20 MB)\n", $2 / 1024}' "/proc/$pid/status"
