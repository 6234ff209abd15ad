#!/usr/bin/env bash
# Load test of GET /health with wrk against a running backend (or bench's serve_health).
#   bench/load_health.sh [base_url] [seconds] [connections] [threads]
# Defaults: http://127.0.0.1:8080, 10 s, 64 connections, 4 threads.
# With SLOW=N set, N requests to ${base_url}/bench/slow (served by serve_health only)
# are held open during the run, to show /health is not starved by blocking handlers.
set -euo pipefail
base=${1:-http://127.0.0.1:8080}
seconds=${2:-10}
connections=${3:-64}
threads=${4:-4}

if ! command -v wrk >/dev/null; then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends wrk
fi

curl -fsS "$base/health" >/dev/null || { echo "no backend answering at $base/health" >&2; exit 1; }

slow_pids=()
cleanup() { for p in "${slow_pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
if [ "${SLOW:-0}" -gt 0 ]; then
  hold_ms=$(( (seconds + 5) * 1000 ))
  for _ in $(seq "$SLOW"); do
    curl -s -o /dev/null "$base/bench/slow?ms=$hold_ms" &
    slow_pids+=($!)
  done
  sleep 1
  echo "holding $SLOW slow requests in flight"
fi

wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$base/health"
