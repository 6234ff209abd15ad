#!/usr/bin/env bash
# Installs what is missing, builds the backend and starts it from the repository
# root (config.yaml and data/ are read from the working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMARVETIDE_BUILD_TESTS=OFF -DMARVETIDE_BUILD_BENCH=OFF >/dev/null
cmake --build build --target marvetide
exec build/cmd/marvetide/marvetide "$@"
