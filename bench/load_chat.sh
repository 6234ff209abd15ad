#!/usr/bin/env bash
# Chat-completion load run, by hand (not CI). The real binary serves a prepared
# user with a Google key; GOOGLE_API_BASE points at a one-worker nginx that
# answers every generateContent with a fixed reply. wrk posts the same chat body
# through the service and straight to nginx, at concurrency 1, 8 and 64, for an
# explicit model, for the same model with tools, for "auto", for POST /v1/generate with the same prompt and for
# POST /v1/messages ("messages", next to the same body on chat, "capped"), and the
# service's CPU time per answered request is read from /proc. With STRACE=1 it also counts fsyncs, spawned
# processes and outbound connections per request; with RSS=1 it reports the
# resident memory before and after 100,000 requests (REQUESTS overrides the
# count); with SQL=1 (root, perf with uprobes) it counts SQL statements
# and transaction commits per request through probes on the store. CONCURRENCY (default
# "1 8 64") picks the wrk runs; an empty CONCURRENCY skips them; TARGETS (default all: "explicit tools
# auto generate capped messages") picks the service's runs, next to "direct". cs/req is the service's
# context switches (voluntary and not, over its live threads) per answered request. With SYSCALLS=1
# (perf able to count tracepoints) sys/req is the service's system calls per answered request. With GROWN=1
# the service seeds the grown catalogue of bench/grown_catalogue.h (2,000
# benchmark rows, 3,000 provider-list rows) in place of the shipped one.
#   bench/load_chat.sh [build_dir] [seconds]
# Ports: FAKE_PORT (default 18481) and SERVICE_PORT (default 18482).
seconds=${2:-10}
source "$(dirname "$0")/service_env.sh" "${1:-}"
if [ "${GROWN:-0}" = 1 ]; then
  mkdir -p "$work/run/data"
  for f in "$root"/data/*; do ln -s "$f" "$work/run/data/$(basename "$f")"; done
  rm "$work/run/data/artificialanalysis_models_original.json" "$work/run/data/modelid_provider_fetched.json"
  python3 - "$root/data" "$work/run/data" <<'PY'
import json, sys
src, dst = sys.argv[1], sys.argv[2]
shipped = json.load(open(f"{src}/artificialanalysis_models_original.json"))
grown = []
for i in range(2000):
    row = dict(shipped[i % len(shipped)])
    v = i // len(shipped)
    if v:
        row["id"] = f"{row['id']}-v{v}"; row["slug"] = f"{row['slug']}-v{v}"; row["name"] = f"{row['name']} v{v}"
    grown.append(row)
json.dump(grown, open(f"{dst}/artificialanalysis_models_original.json", "w"))
listed = json.load(open(f"{src}/modelid_provider_fetched.json"))["models"]
models = []
add = lambda p, i: models.append({"provider": p, "id": i, "owned_by": "", "created": 0, "scraped_at": "t"})
for i, row in enumerate(grown):
    if len(models) >= 1500: break
    add("openrouter", row["slug"] if i % 2 == 0 else f"{row['model_creator']['slug']}/{row['slug']}-instruct")
i = 0
while len(models) < 3000:
    m = listed[i % len(listed)]; v = i // len(listed)
    add(m["provider"], f"{m['id']}-{v}" if v else m["id"]); i += 1
json.dump({"models": models}, open(f"{dst}/modelid_provider_fetched.json", "w"))
PY
fi
start_service

lua() {  # $1 = model, $2 = with key (1/0), $3 = extra body members (optional)
  local body="{\"model\":\"$1\",\"messages\":[{\"role\":\"user\",\"content\":\"Say hello in four words\"}]${3:-}}"
  {
    echo "wrk.method = \"POST\""
    echo "wrk.body = '$body'"
    echo "wrk.headers[\"Content-Type\"] = \"application/json\""
    if [ "$2" = 1 ]; then echo "wrk.headers[\"Authorization\"] = \"Bearer $key\""; fi
  }
}
lua google/gemini-2.5-flash 1 >"$work/explicit.lua"
lua auto 1 >"$work/auto.lua"
lua google/gemini-2.5-flash 0 >"$work/direct.lua"
# The same explicit model on the tool road (tool-aware call, capability checks, pin).
lua google/gemini-2.5-flash 1 ',"tools":[{"type":"function","function":{"name":"get_weather","parameters":{"type":"object","properties":{"city":{"type":"string"}},"required":["city"]}}}]' >"$work/tools.lua"
{
  echo "wrk.method = \"POST\""
  echo "wrk.body = '{\"prompt\":\"Say hello in four words\"}'"
  echo "wrk.headers[\"Content-Type\"] = \"application/json\""
  echo "wrk.headers[\"Authorization\"] = \"Bearer $key\""
} >"$work/generate.lua"
lua google/gemini-2.5-flash 1 ',"max_tokens":1024' >"$work/messages.lua"
lua google/gemini-2.5-flash 1 ',"max_tokens":1024' >"$work/explicit_capped.lua"

cpu_ticks() { awk '{print $14 + $15}' "/proc/$service/stat"; }
switches() { cat /proc/"$service"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n + 0}'; }
ticks_per_s=$(getconf CLK_TCK)

printf '%-10s %-4s %10s %10s %12s %10s %8s %8s %s\n' target c p50 p99 req/s cpu/req cs/req sys/req non-2xx
run() {  # $1 = label, $2 = url, $3 = lua, $4 = connections, $5 = measure cpu (1/0)
  local threads=$(($4 < 4 ? $4 : 4))
  local before after out cs_before cs_after counter=""
  if [ "${SYSCALLS:-0}" = 1 ] && [ "$5" = 1 ]; then
    perf stat -x, -e raw_syscalls:sys_enter -p "$service" -o "$work/syscalls.txt" &
    counter=$!
  fi
  before=$(cpu_ticks)
  cs_before=$(switches)
  out=$(wrk -t"$threads" -c"$4" -d"${seconds}s" --latency -s "$3" "$2")
  after=$(cpu_ticks)
  cs_after=$(switches)
  if [ -n "$counter" ]; then
    kill -INT "$counter"
    wait "$counter" 2>/dev/null || true
  fi
  local p50 p99 rps reqs errs cpu
  p50=$(awk '$1 == "50%" {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  rps=$(awk '$1 == "Requests/sec:" {print $2}' <<<"$out")
  reqs=$(awk '/requests in/ {print $1}' <<<"$out")
  errs=$(awk '/Non-2xx/ {print $NF}' <<<"$out")
  cpu="-"
  cs="-"
  sys="-"
  if [ "$5" = 1 ] && [ "${reqs:-0}" -gt 0 ]; then
    cpu=$(awk -v t=$((after - before)) -v n="$reqs" -v hz="$ticks_per_s" 'BEGIN {printf "%.0fus", t / hz / n * 1e6}')
    cs=$(awk -v d=$((cs_after - cs_before)) -v n="$reqs" 'BEGIN {printf "%.1f", d / n}')
    if [ -n "$counter" ]; then
      sys=$(awk -F, -v n="$reqs" '/raw_syscalls:sys_enter/ {printf "%.1f", $1 / n}' "$work/syscalls.txt")
    fi
  fi
  printf '%-10s %-4s %10s %10s %12s %10s %8s %8s %s\n' "$1" "$4" "$p50" "$p99" "$rps" "$cpu" "$cs" "${sys:--}" "${errs:-0}"
}

for c in ${CONCURRENCY-1 8 64}; do
  run direct "http://127.0.0.1:$fake_port/models/gemini-2.5-flash:generateContent" "$work/direct.lua" "$c" 0
  for t in ${TARGETS-explicit tools auto generate capped messages}; do
    case $t in
      generate) run generate "http://127.0.0.1:$service_port/v1/generate" "$work/generate.lua" "$c" 1 ;;
      capped) run capped "http://127.0.0.1:$service_port/v1/chat/completions" "$work/explicit_capped.lua" "$c" 1 ;;
      messages) run messages "http://127.0.0.1:$service_port/v1/messages" "$work/messages.lua" "$c" 1 ;;
      *) run "$t" "http://127.0.0.1:$service_port/v1/chat/completions" "$work/$t.lua" "$c" 1 ;;
    esac
  done
done

if [ "${STRACE:-0}" = 1 ]; then
  for kind in explicit tools auto; do
    strace -f -c -e trace=fsync,fdatasync,clone,clone3,vfork,execve,connect -o "$work/strace-$kind.txt" -p "$service" &
    tracer=$!
    sleep 1
    n=200
    for _ in $(seq $n); do
      curl -s -o /dev/null -X POST -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
        -d "$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$work/$kind.lua")" "http://127.0.0.1:$service_port/v1/chat/completions"
    done
    kill -INT "$tracer"
    wait "$tracer" 2>/dev/null || true
    echo "== syscalls during $n $kind requests"
    cat "$work/strace-$kind.txt"
  done
fi

# The body of one request of a kind, sent n times one after the other.
send() {  # $1 = kind, $2 = n
  local body
  body=$(sed -n "s/^wrk.body = '\(.*\)'$/\1/p" "$work/$1.lua")
  for _ in $(seq "$2"); do
    curl -s -o /dev/null -X POST -H "Authorization: Bearer $key" -H 'Content-Type: application/json' \
      -d "$body" "http://127.0.0.1:$service_port/v1/chat/completions"
  done
}

if [ "${SQL:-0}" = 1 ]; then
  # Probes on the store's own entry points: every statement passes Prepare or
  # ExecScript once, every transaction's commit Tx::Commit.
  bin="$build/cmd/marvetide/marvetide"
  perf probe -q -x "$bin" -a 'mt_prepare=_ZN5store4Conn7PrepareESt17basic_string_viewIcSt11char_traitsIcEE' \
    -a 'mt_script=_ZN5store4Conn10ExecScriptESt17basic_string_viewIcSt11char_traitsIcEE' \
    -a 'mt_commit=_ZN5store2Tx6CommitEv'
  for kind in explicit auto; do
    n=200
    perf record -q -e 'probe_marvetide:mt_*' -p "$service" -o "$work/probe-$kind.data" 2>/dev/null &
    recorder=$!
    sleep 1
    send "$kind" "$n"
    sleep 0.5
    kill -INT "$recorder"
    wait "$recorder" 2>/dev/null || true
    perf script -i "$work/probe-$kind.data" 2>/dev/null >"$work/probe-$kind.txt" || true
    awk -v n="$n" -v kind="$kind" '
      /mt_prepare/ {p++}
      /mt_script/ {e++} /mt_commit/ {c++}
      END {printf "== %s, per request: %.2f SQL statements (%.2f prepared, %.2f scripts), %.2f transaction commits\n",
           kind, (p + e) / n, p / n, e / n, c / n}' "$work/probe-$kind.txt"
  done
  perf probe -q -d 'probe_marvetide:mt_*'
fi

rss() { awk '/VmRSS|RssAnon|RssFile/ {printf "%s %s %s  ", $1, $2, $3}' "/proc/$service/status"; }
if [ "${RSS:-0}" = 1 ]; then
  echo "rss before: $(rss)"
  total=0
  while [ "$total" -lt "${REQUESTS:-100000}" ]; do
    out=$(wrk -t4 -c64 -d10s -s "$work/explicit.lua" "http://127.0.0.1:$service_port/v1/chat/completions")
    total=$((total + $(awk '/requests in/ {print $1}' <<<"$out")))
  done
  echo "rss after $total requests: $(rss)"
fi
