#!/usr/bin/env bash
# Start-up time of the desktop program, run by hand: velnora from build/stage
# (copied into a temporary program folder with a fresh per-user folder) under
# an Xvfb display of its own. Reports the time from start to the window being
# mapped and to the page's first request at the backend; 3.5 s of it are the
# shell's fixed waits (0.5 s after the clean-up, 3 s for the backend).
#
#   bench/velnora_startup.sh [runs]     (default 3; needs a built build/stage/)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3}
stage=build/stage
[ -x "$stage/velnora" ] || { echo "build/stage/velnora is missing: cmake --build build --target stage" >&2; exit 1; }

now_ms() { date +%s%3N; }

for run in $(seq "$runs"); do
  work=$(mktemp -d)
  mkdir -p "$work/prog/_up_" "$work/home"
  cp "$stage/velnora" "$stage/marvetide" "$work/prog/"
  cp "$stage/_up_/config.yaml" "$work/prog/_up_/"
  # A port of its own, so a running velnora or test does not move it.
  sed -i 's/port: 4242/port: 0/' "$work/prog/_up_/config.yaml"
  ln -s "$PWD/data" "$work/prog/data"
  ln -s "$PWD/models" "$work/prog/models"
  Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp >"$work/display" 2>/dev/null &
  xvfb=$!
  until [ -s "$work/display" ]; do sleep 0.05; done
  display=":$(head -1 "$work/display")"

  start=$(now_ms)
  env -u LOCALAPPDATA -u DBUS_SESSION_BUS_ADDRESS DISPLAY="$display" HOME="$work/home" \
    XDG_DATA_HOME="$work/home/share" XDG_CACHE_HOME="$work/home/cache" "$work/prog/velnora" >"$work/out" 2>&1 &
  shell=$!
  until DISPLAY="$display" xdotool search --onlyvisible --name '^velnora$' >/dev/null 2>&1; do sleep 0.02; done
  mapped=$(now_ms)
  log="$work/home/share/velnora/backend.log"
  until grep -q '"/api/models/providers"' "$log" 2>/dev/null; do
    sleep 0.02
    [ $(( $(now_ms) - start )) -lt 60000 ] || { echo "no page request within 60 s" >&2; break; }
  done
  asked=$(now_ms)
  kill -TERM "$shell"; wait "$shell" || true
  kill "$xvfb"; wait "$xvfb" 2>/dev/null || true
  echo "run $run: window mapped after $((mapped - start)) ms (fixed waits 3500 ms, the rest $((mapped - start - 3500)) ms); first page request at the backend after $((asked - start)) ms"
  rm -rf "$work"
done
