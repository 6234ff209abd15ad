#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Only missing packages are installed, so a warm machine pays nothing.
# With package names as arguments, installs those instead (the model training
# step uses this for its own packages).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libboost-context1.74-dev libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev
  libsqlite3-dev libssl-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libbrotli-dev libcpp-httplib-dev libfasttext-dev
  libgoogle-perftools-dev
  sqlite3 curl tzdata
  # the console's Python client example runs in the browser tests
  python3 python3-requests
  # the tests check that the in-process classifier answers as the program does
  fasttext
  # the desktop program
  libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  # its tests: a display of their own, window tools, screenshots, the browser tests' browser
  xvfb xdotool imagemagick chromium
)
console=1
if (($#)); then packages=("$@"); console=0; fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
((console)) || exit 0

# The console's build needs Node 20.19 or newer with npm 11; Debian 12's own
# nodejs (18) is too old, so a machine without them is told, not patched.
node_ok=0
if command -v node >/dev/null && command -v npm >/dev/null; then
  node_ok=$(node -e 'const [a,b]=process.versions.node.split(".").map(Number); console.log(a>20||(a===20&&b>=19)?1:0)')
  [ "$(npm --version | cut -d. -f1)" -ge 11 ] || node_ok=0
fi
if [ "$node_ok" != 1 ]; then
  echo "The console needs Node.js 20.19 or newer and npm 11 (found: node $(node --version 2>/dev/null || echo none), npm $(npm --version 2>/dev/null || echo none))." >&2
  echo "Debian 12's nodejs is too old: install Node.js 20.19+ with npm 11 (for example from nodejs.org) and run again." >&2
  exit 1
fi

# The console's packages, installed only when missing or older than the lock file.
if [ ! -f frontend/node_modules/.package-lock.json ] || [ frontend/package-lock.json -nt frontend/node_modules/.package-lock.json ]; then
  (cd frontend && npm ci --no-audit --no-fund)
fi
