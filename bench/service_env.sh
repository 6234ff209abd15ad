# Sourced by the load scripts under bench/: a throw-away per-user folder with
# one prepared user, a one-worker nginx answering every Google generateContent
# with a fixed reply, and the real service in front of it.
#   source "$(dirname "$0")/service_env.sh" [build_dir]
# Sets: root, build, work (the service runs in $work/run; a data folder put
# there before start_service replaces the shipped one), key (the user's router key), fake_port, service_port,
# service (its pid). BIN overrides the service binary (a build of another
# revision, for before-and-after figures); FAKE_PORT and SERVICE_PORT the ports;
# UPSTREAM_BASE, read by start_service, another Google fake in nginx's place.
# Everything started is stopped on exit.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=${BIN:-$build/cmd/marvetide/marvetide}
fake_port=${FAKE_PORT:-18481}
service_port=${SERVICE_PORT:-18482}
need=()
command -v wrk >/dev/null || need+=(wrk)
command -v nginx >/dev/null || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v sqlite3 >/dev/null || need+=(sqlite3)  # the runs that count history rows
if ((${#need[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${need[@]}"
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  if [ -z "${KEEP:-}" ]; then rm -rf "$work"; else echo "kept $work"; fi
}
trap cleanup EXIT

reply='{"candidates":[{"content":{"parts":[{"text":"Hello from the fake"}],"role":"model"},"finishReason":"STOP"}]}'
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 10000000;
  client_max_body_size 64m;
  server {
    listen 127.0.0.1:$fake_port;
    location / { default_type application/json; return 200 '$reply'; }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -p "$work" &
pids+=($!)

key=$("$build/bench/prepare_user" "$work/appdata" bench-data-key | tail -n1)
mkdir -p "$work/run"
printf 'server:\n  port: %s\n' "$service_port" >"$work/run/config.yaml"

# Starts the service; extra arguments go before it (for example "ulimit -n 4096;").
start_service() {
  [ -e "$work/run/data" ] || ln -s "$root/data" "$work/run/data"
  (cd "$work/run" && eval "${1:-}" && exec env LOCALAPPDATA="$work/appdata" MARVETIDE_ENCRYPTION_KEY=bench-data-key \
    GOOGLE_API_BASE="${UPSTREAM_BASE:-http://127.0.0.1:$fake_port}" OLLAMA_API_BASE=http://127.0.0.1:9 \
    LLAMA_CPP_API_BASE=http://127.0.0.1:9 LOG_LEVEL= PATH="${SERVICE_PATH:-$PATH}" "$bin" >"$work/service.out" 2>&1) &
  service=$!
  pids+=($service)
  for _ in $(seq 900); do
    curl -fsS "http://127.0.0.1:$service_port/health" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  curl -fsS "http://127.0.0.1:$service_port/health" >/dev/null
}

# A wrk script posting `body` (a JSON text) with the user's key.
wrk_post() {  # $1 = body
  printf 'wrk.method = "POST"\nwrk.body = %s\nwrk.headers["Content-Type"] = "application/json"\nwrk.headers["Authorization"] = "Bearer %s"\n' \
    "$(printf '%s' "$1" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read()))')" "$key"
}
# A wrk script for GETs with the user's key.
wrk_get() {
  printf 'wrk.headers["Authorization"] = "Bearer %s"\n' "$key"
}
# "p50 p99 max req/s non-2xx" of a wrk --latency report on standard input.
wrk_figures() {
  awk '$1 == "50%" {p50 = $2} $1 == "99%" {p99 = $2} $1 == "Latency" {max = $4}
       $1 == "Requests/sec:" {rps = $2} /Non-2xx/ {err = $NF} /requests in/ {n = $1}
       END {printf "p50 %s p99 %s max %s req/s %s requests %s non-2xx %s", p50, p99, max, rps, n, err + 0}'
}
echo "cores: $(nproc); load average: $(cut -d' ' -f1-3 /proc/loadavg); binary: $bin"
