#!/usr/bin/env bash
# Installs what the build and the tests need on a Debian 12 machine.
# Only missing packages are installed, so a warm machine pays nothing.
# With package names as arguments, installs those instead (the model training
# step uses this for its own packages).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost-dev libcurl4-openssl-dev nlohmann-json3-dev libyaml-cpp-dev
  libsqlite3-dev libssl-dev libre2-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev libbrotli-dev libcpp-httplib-dev libfasttext-dev
  libgoogle-perftools-dev
  sqlite3 curl
)
if (($#)); then packages=("$@"); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The SDK tests run the official client under Node; a machine that already has
# node and npm (from any source) keeps them.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if ((${#missing[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
