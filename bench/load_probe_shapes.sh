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
#    stay under 200 MB; then SIGTERM within 10 s;
# 6. a new account's CUSTOM chats (default 530) to its own custom endpoint that
#    never answers, which fill the blocking pool, then another new account and
#    a chat of the prepared user: each answered 200 or 503, the process alive,
#    and SIGTERM within 10 s (ONLY=hanging-custom runs this one alone);
# 7. 1 and then WAITING (default 5,000) chats waiting on a provider that never
#    answers, then SIGTERM: gone within 10 s, the database closed
#    (ONLY=waiting-chats runs this one alone);
# 8. under a descriptor limit of DESCRIPTORS (default 2048), CROWD (default
#    1,800) chats waiting on that provider: /health must answer, and no chat
#    may fail to reach the provider for want of a descriptor (ONLY=descriptors);
# 9. CALLERS (default 16) callers posting chats of PROMPT_MB (default 10) MB of
#    words for PROMPT_SECONDS (default 20), to a named model and to `auto`: /health
#    must answer within 300 ms throughout (ONLY=big-prompts);
# 10. four Messages chats at once whose answers are ANSWER_WORDS words (default
#    4,000,000: 20 MB), plain and then streamed: /health must answer within
#    300 ms throughout (ONLY=long-answers);
# 11. under that descriptor limit, STORM chats (default 1,900) at once, far more than it
#    carries, on that provider: replies counted by status and error text for
#    STORM_SECONDS (default 20) while /health is timed; those short of a
#    descriptor must be 503 "server busy", never a provider failure; then the
#    provider answers again and one more chat must answer 200 (ONLY=storm);
# 12. UNREAD (default 50) chats of a LONG-word answer (default 6,000,000 words,
#    30 MB, not streamed) whose callers send their request and never read, held
#    HOLD seconds (default 80): peak resident memory, its course, and /health's
#    slowest answer meanwhile (ONLY=unread-replies).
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
# The long-answer fake on PORT answering WORDS words (0 with "endless": without end), once it answers.
start_answer_fake() {
  python3 "$root/bench/long_answer_fake.py" "$@" &
  pids+=($!)
  for _ in $(seq 600); do  # a Python start can take seconds on a busy machine
    curl -fsS -o /dev/null "http://127.0.0.1:$1/v1/models" 2>/dev/null && break
    sleep 0.1
  done
}
hanging_custom_chats() {
  start_service
  client hanging_custom "$service_port" "$key" "${CUSTOM:-530}" >"$work/custom.out" 2>&1 &
  local chats=$!
  for _ in $(seq 1200); do grep -q holding "$work/custom.out" && break; kill -0 "$chats" 2>/dev/null || break; sleep 0.1; done
  grep -v holding "$work/custom.out" || true
  if kill -0 "$service" 2>/dev/null; then
    echo "service alive with the custom chats hanging; threads: $(threads)"
    stop_service
    echo "SIGTERM with the custom chats hanging: exit in $took"
  else
    wait "$service" || echo "the service died: exit status $?"
  fi
  wait "$chats" || true
}
silent_port=${SILENT_PORT:-18484}
silent_started=
start_silent_provider() {  # once per run: a provider that reads every request and never answers
  [ -z "$silent_started" ] || return 0
  python3 "$root/bench/probe_client.py" never_answer "$silent_port" &
  silent_pid=$!
  pids+=($silent_pid)
  silent_started=1
  for _ in $(seq 600); do (: </dev/tcp/127.0.0.1/"$silent_port") 2>/dev/null && break; sleep 0.1; done
}
sigterm_with_waiting_chats() {
  local count waiters
  start_silent_provider
  for count in 1 "${WAITING:-5000}"; do
    rm -f "$work/run/logs/server.log"
    UPSTREAM_BASE="http://127.0.0.1:$silent_port" start_service
    client waiting "$service_port" "$key" "$count" >"$work/waiting.out" 2>&1 &
    waiters=$!
    for _ in $(seq 1200); do grep -q holding "$work/waiting.out" && break; sleep 0.1; done
    stop_service
    echo "SIGTERM with $count chats waiting on their provider: exit in $took"
    grep -q "Database closed successfully" "$work/run/logs/server.log" || echo "the database was not closed"
    wait "$waiters" || true
  done
}
crowd_under_descriptor_limit() {
  local waiters
  start_silent_provider
  UPSTREAM_BASE="http://127.0.0.1:$silent_port" start_service "ulimit -n ${DESCRIPTORS:-2048};"
  client waiting "$service_port" "$key" "${CROWD:-1800}" >"$work/waiting.out" 2>&1 &
  waiters=$!
  for _ in $(seq 1200); do grep -q holding "$work/waiting.out" && break; sleep 0.1; done
  echo "descriptors open with ${CROWD:-1800} chats waiting: $(ls "/proc/$service/fd" | wc -l) of ${DESCRIPTORS:-2048}"
  echo "/health then: $(curl -s -o /dev/null -w '%{http_code} in %{time_total} s' --max-time 30 "http://127.0.0.1:$service_port/health")"
  stop_service
  echo "SIGTERM then: exit in $took"
  echo "chats failed for want of a descriptor: $(grep -c "Couldn't connect" "$work/run/logs/server.log" || true)"
  echo "chat answers by status: $(grep 'chat/completions' "$work/service.out" | awk -F'|' '{print $2}' | sort | uniq -c | tr -s ' \n' ' ')"
  wait "$waiters" || true
}
# Shape 9: work in proportion to a prompt must not hold the loops that answer everyone else.
big_prompts() {
  local model
  start_service
  for model in google/gemini-2.5-flash auto; do
    client big_prompts "$service_port" "$key" "$model" "${CALLERS:-16}" "${PROMPT_SECONDS:-20}" "${PROMPT_MB:-10}"
  done
  stop_service
}
# Shape 10: nor work in proportion to an answer.
long_answers() {
  local answer_port=${ANSWER_PORT:-18486}
  start_answer_fake "$answer_port" "${ANSWER_WORDS:-4000000}"
  UPSTREAM_BASE="http://127.0.0.1:$answer_port" start_service
  client long_answers "$service_port" "$key" 4
  stop_service
}
# Shape 11: a descriptor storm is the service being full, not the provider failing.
descriptor_storm() {
  start_silent_provider
  UPSTREAM_BASE="http://127.0.0.1:$silent_port" start_service "ulimit -n ${DESCRIPTORS:-2048};"
  echo "${STORM:-1900} chats at once under a descriptor limit of ${DESCRIPTORS:-2048}:"
  client storm "$service_port" "$key" "${STORM:-1900}" "${STORM_SECONDS:-20}" 2>&1 | sed 's/^/  /'
  kill -USR1 "$silent_pid"  # the provider answers from now on
  local body='{"model":"google/gemini-2.5-flash","messages":[{"role":"user","content":"Say hello"}]}'
  echo "the next chat: $(curl -s -o "$work/after.json" -w '%{http_code} in %{time_total} s' --max-time 60 \
    -H "Authorization: Bearer $key" -H 'Content-Type: application/json' -d "$body" \
    "http://127.0.0.1:$service_port/v1/chat/completions") $(head -c 200 "$work/after.json")"
  echo "provider failures logged: $(grep -c "llm generate error" "$work/run/logs/server.log" || true)"
  stop_service
}
# Shape 12: a plain reply nobody reads is held once, and not for ever.
unread_replies() {
  local big_port=${BIG_PORT:-18487}
  start_answer_fake "$big_port" "${LONG:-6000000}"
  UPSTREAM_BASE="http://127.0.0.1:$big_port" start_service
  echo "resident memory before: $(awk '/^VmRSS:/ {printf "%.0f MB", $2 / 1024}' "/proc/$service/status")"
  client unread "$service_port" "$key" "${UNREAD:-50}" "$service" "${HOLD:-80}"
  stop_service
  echo "SIGTERM after the unread replies: exit in $took"
}
case "${ONLY:-}" in
  big-prompts) big_prompts; exit 0 ;;
  long-answers) long_answers; exit 0 ;;
  unread-replies) unread_replies; exit 0 ;;
  descriptors) crowd_under_descriptor_limit; exit 0 ;;
  storm) descriptor_storm; exit 0 ;;
  hanging-custom) hanging_custom_chats; exit 0 ;;
  waiting-chats) sigterm_with_waiting_chats; exit 0 ;;
esac

start_service
client chats "$service_port" "$key" "${CHATS:-50000}" 64
stop_service
echo "SIGTERM after the chats: exit in $took"
echo "history rows: $(sqlite3 "$work/appdata/velnora/data.db" 'SELECT COUNT(*) FROM user_interactions')"

long_port=${LONG_PORT:-18483}
start_answer_fake "$long_port" "${WORDS:-20000}"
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
endless_port=${ENDLESS_PORT:-18485}
start_answer_fake "$endless_port" 0 endless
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

hanging_custom_chats
sigterm_with_waiting_chats
crowd_under_descriptor_limit
big_prompts
long_answers
descriptor_storm
unread_replies
