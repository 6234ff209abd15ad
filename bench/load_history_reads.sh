#!/usr/bin/env bash
# Management reads under chat load, by hand (not CI): GET
# /api/users/:id/interactions?limit=20 at concurrency 1, first alone, then
# while CHATS connections (default 128) post chats for an explicit model.
#   bench/load_history_reads.sh [build_dir] [seconds]
source "$(dirname "$0")/service_env.sh" "${1:-}"
seconds=${2:-10}
start_service
chat_url="http://127.0.0.1:$service_port/v1/chat/completions"
read_url="http://127.0.0.1:$service_port/api/users/bench-user/interactions?limit=20"
wrk_post '{"model":"google/gemini-2.5-flash","messages":[{"role":"user","content":"Say hello in four words"}]}' >"$work/chat.lua"
wrk_get >"$work/read.lua"

wrk -t2 -c8 -d2s -s "$work/chat.lua" "$chat_url" >/dev/null  # rows to read
echo "reads alone:        $(wrk -t1 -c1 -d"${seconds}s" --latency -s "$work/read.lua" "$read_url" | wrk_figures)"
wrk -t4 -c"${CHATS:-128}" -d"$((seconds + 2))s" --latency --timeout 30s -s "$work/chat.lua" "$chat_url" >"$work/chats.out" &
chats=$!
sleep 1
echo "reads during chats: $(wrk -t1 -c1 -d"${seconds}s" --latency --timeout 30s -s "$work/read.lua" "$read_url" | wrk_figures)"
wait "$chats"
echo "the chats:          $(wrk_figures <"$work/chats.out")"
