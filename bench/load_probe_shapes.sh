#!/usr/bin/env bash
# The hostile shapes that once hurt the service, by hand (not CI):
# 1. CHATS chats (default 50,000) at concurrency 64, then SIGTERM: every answer
#    must have its history row;
# 2. STREAMS streamed chats (default 600) of a WORDS-word answer (default
#    20,000, minutes of replay) abandoned after 1.5 s, while a keyed user lists
#    their keys: the workers must come back;
# 3. five streams of that answer still being read, then SIGTERM: the process
#    must be gone within its 10 s;
# 4. 600 streams of a WORDS-word answer abandoned after 1 s, while a keyed user
#    lists their keys, chats and asks /health: each must answer within 1 s
#    throughout; then SIGTERM within 10 s;
# 5. chats to a custom endpoint whose reply never ends: resident memory must
#    stay under 200 MB; then SIGTERM within 10 s.
# Deep nesting on every JSON route is a test (tests/api/json_depth_test.cpp);
# slow bodies and the ollama crowd have their own runs beside this one.
#   bench/load_probe_shapes.sh [build_dir]
source "$(dirname "$0")/service_env.sh" "${1:-}"
client() { python3 "$root/bench/probe_client.py" "$@"; }
stop_service() {  # SIGTERM; sets `took` to the time until the process is gone
  local started
  started=$(date +%s.%N)
  kill -TERM "$service"
  wait "$service" || true  # in this shell: a subshell cannot wait for the service
  took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN {printf "%.2f s", b - a}')
}
threads() { awk '/^Threads:/ {print $2}' "/proc/$service/status"; }

start_service
client chats "$service_port" "$key" "${CHATS:-50000}" 64
stop_service
echo "SIGTERM after the chats: exit in $took"
echo "history rows: $(sqlite3 "$work/appdata/velnora/data.db" 'SELECT COUNT(*) FROM user_interactions')"

long_port=${LONG_PORT:-18483}
python3 "$root/bench/long_answer_fake.py" "$long_port" "${WORDS:-20000}" &
pids+=($!)
for _ in $(seq 600); do  # a Python start can take seconds on a busy machine
  curl -fsS -o /dev/null -d '{}' "http://127.0.0.1:$long_port/" 2>/dev/null && break
  sleep 0.1
done
UPSTREAM_BASE="http://127.0.0.1:$long_port" start_service
echo "service threads before the streams: $(threads)"
client abandon "$service_port" "$key" "${STREAMS:-600}" 1.5
echo "service threads 20 s after they were abandoned: $(threads)"
stop_service
echo "SIGTERM then: exit in $took"

UPSTREAM_BASE="http://127.0.0.1:$long_port" start_service
client hold "$service_port" "$key" 5 >"$work/holders.out" &
holders=$!
for _ in $(seq 600); do grep -q streaming "$work/holders.out" && break; sleep 0.1; done
grep -q streaming "$work/holders.out" || echo "the five streams did not start: $(cat "$work/holders.out")"
stop_service
echo "SIGTERM with five streams being read: exit in $took"
wait "$holders" || true

# Shape 4: abandoned long streams must not hold the loops that answer everyone else.
UPSTREAM_BASE="http://127.0.0.1:$long_port" start_service
client abandon_watched "$service_port" "$key" "${STREAMS:-600}" 1
stop_service
echo "SIGTERM after the abandoned streams: exit in $took"

# Shape 5: a reply without end costs a bounded amount of memory.
endless_port=${ENDLESS_PORT:-18484}
python3 "$root/bench/long_answer_fake.py" "$endless_port" 0 endless &
pids+=($!)
for _ in $(seq 600); do
  curl -fsS -o /dev/null "http://127.0.0.1:$endless_port/v1/models" 2>/dev/null && break
  sleep 0.1
done
start_service
echo "resident memory before: $(awk '/^VmRSS:/ {printf "%.0f MB", $2 / 1024}' "/proc/$service/status")"
for chats in 1 2 4; do
  kill -0 "$service" 2>/dev/null || break  # killed past 2 GB by the client
  client endless "$service_port" "$key" bench-user "http://127.0.0.1:$endless_port" "$service" "$chats"
done
if kill -0 "$service" 2>/dev/null; then
  stop_service
  echo "SIGTERM after the endless replies: exit in $took"
fi
