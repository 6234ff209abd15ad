#!/usr/bin/env bash
# Installs what is missing, builds the backend, the console and the desktop
# program, lays out build/stage/ as an installed program and starts velnora
# from it. Without a display it starts the backend alone from the repository
# root (config.yaml and data/ are read from the working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVETIDE_BUILD_TESTS=OFF -DMARVETIDE_BUILD_BENCH=OFF >/dev/null
cmake --build build --target marvetide stage
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/stage/velnora
fi
echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): the console needs one; starting the backend alone." >&2
exec build/cmd/marvetide/marvetide "$@"
