#!/usr/bin/env bash
# Slow request bodies, by hand (not CI): CONNECTIONS clients (default 4,500)
# each send a chat head announcing 100,000 bytes and then one byte, and hold.
# The service runs with FILES open files (default 4,096, so that the run
# needs no more descriptors than a shared machine has to spare; the probe that
# found the fault used 20,000 of 20,000). While they hold: how many /health and
# chat requests (one every 0.5 s, 5 s limit each) answer; then SIGTERM and the
# time to exit. With HOLD=70 the clients first hold for 70 s and report how
# many connections the service closed on its own.
#   bench/load_slow_bodies.sh [build_dir] [seconds]
source "$(dirname "$0")/service_env.sh" "${1:-}"
seconds=${2:-10}
start_service "ulimit -n ${FILES:-4096};"
chat='{"model":"google/gemini-2.5-flash","messages":[{"role":"user","content":"Say hello in four words"}]}'
mkfifo "$work/ctl"
python3 - "$service_port" "${CONNECTIONS:-4500}" "$work/ctl" >"$work/clients.out" <<'PY' &
import socket, sys
port, n, ctl = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
head = b"POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 100000\r\n\r\n{"
socks = []
for _ in range(n):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(head)
        socks.append(s)
    except OSError:
        break
print(len(socks), "connections open", flush=True)
for line in open(ctl):  # the script's orders, one a line
    if line.strip() != "count":
        break
    closed = 0
    for s in socks:
        s.setblocking(False)
        try:
            closed += s.recv(1) == b""
        except BlockingIOError:
            pass
        except OSError:
            closed += 1
    print(closed, "of them closed by the service", flush=True)
PY
clients=$!
exec 3>"$work/ctl"  # waits for the clients to have connected
cat "$work/clients.out"
ok_health=0 ok_chat=0 tries=0
end=$((SECONDS + seconds))
while [ "$SECONDS" -lt "$end" ]; do
  tries=$((tries + 1))
  curl -fsS -m 5 "http://127.0.0.1:$service_port/health" >/dev/null 2>&1 && ok_health=$((ok_health + 1))
  curl -fsS -m 5 -H "Authorization: Bearer $key" -H 'Content-Type: application/json' -d "$chat" \
    "http://127.0.0.1:$service_port/v1/chat/completions" >/dev/null 2>&1 && ok_chat=$((ok_chat + 1))
  sleep 0.5
done
echo "while held: /health answered $ok_health of $tries, chat answered $ok_chat of $tries"
if [ -n "${HOLD:-}" ]; then
  sleep "$HOLD"
  echo count >&3
  for _ in $(seq 600); do grep -q closed "$work/clients.out" && break; sleep 0.1; done
  tail -n1 "$work/clients.out"
fi
started=$(date +%s.%N)
kill -TERM "$service"
wait "$service" || true
echo "SIGTERM to exit, connections still held: $(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f s", b - a}')"
echo exit >&3
exec 3>&-
wait "$clients"
