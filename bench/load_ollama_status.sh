#!/usr/bin/env bash
# The open Ollama routes under a crowd, by hand (not CI): CROWD connections
# (default 600) ask GET /api/ollama/status of a service whose `ollama` tool
# takes DELAY seconds (default 1), while a keyed user lists their keys at
# concurrency 4. Reports both latencies and the most `ollama` processes seen at once.
#   bench/load_ollama_status.sh [build_dir] [seconds]
source "$(dirname "$0")/service_env.sh" "${1:-}"
seconds=${2:-10}
mkdir -p "$work/tool"
cat >"$work/tool/ollama" <<SH
#!/bin/sh
sleep ${DELAY:-1}
echo "NAME    ID    SIZE    MODIFIED"
SH
chmod 755 "$work/tool/ollama"
SERVICE_PATH="$work/tool:$PATH" start_service
wrk_get >"$work/keys.lua"
base="http://127.0.0.1:$service_port"
echo "keys alone:       $(wrk -t1 -c4 -d3s --latency -s "$work/keys.lua" "$base/api/keys" | wrk_figures)"
wrk -t4 -c"${CROWD:-600}" -d"$((seconds + 1))s" --latency --timeout 30s "$base/api/ollama/status" >"$work/crowd.out" &
crowd=$!
most=0
( while kill -0 "$crowd" 2>/dev/null; do pgrep -c -f "$work/tool/ollama" || true; sleep 0.05; done ) >"$work/children" &
sleep 1
echo "keys in crowd:    $(wrk -t1 -c4 -d"${seconds}s" --latency --timeout 30s -s "$work/keys.lua" "$base/api/keys" | wrk_figures)"
wait "$crowd"
echo "status crowd:     $(wrk_figures <"$work/crowd.out")"
echo "ollama processes: at most $(sort -n "$work/children" | tail -n1) at once"
