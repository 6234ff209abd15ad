#!/usr/bin/env bash
# Memory of large chats, by hand (not CI): CHATS (default 32) connections post
# chats whose prompt is PROMPT_MB megabytes (default 9) for SECONDS; the
# service's resident memory is read before, at its peak (VmHWM) and after a
# settling pause of SETTLE seconds (default 5).
#   bench/load_big_prompt.sh [build_dir] [seconds]
source "$(dirname "$0")/service_env.sh" "${1:-}"
seconds=${2:-10}
start_service
python3 - "$work/big.json" "${PROMPT_MB:-9}" <<'PY'
import json, sys
words = ("lorem ipsum dolor sit amet " * 200000)[: int(float(sys.argv[2]) * 1000000)]
json.dump({"model": "google/gemini-2.5-flash", "messages": [{"role": "user", "content": words}]}, open(sys.argv[1], "w"))
PY
cat >"$work/big.lua" <<LUA
local f = io.open("$work/big.json", "rb")
wrk.method = "POST"
wrk.body = f:read("*a")
f:close()
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer $key"
LUA
rss() { awk -v k="$1" '$1 == k":" {printf "%d MB", $2 / 1024}' "/proc/$service/status"; }
echo "rss before:  $(rss VmRSS)"
echo "chats:       $(wrk -t4 -c"${CHATS:-32}" -d"${seconds}s" --latency --timeout 60s -s "$work/big.lua" \
  "http://127.0.0.1:$service_port/v1/chat/completions" | wrk_figures)"
echo "rss peak:    $(rss VmHWM)"
sleep "${SETTLE:-5}"
echo "rss settled: $(rss VmRSS)"
