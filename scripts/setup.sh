#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need.
# Idempotent: apt-get runs only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libsoxr-dev libtinyxml-dev libstb-dev dpf-source
  libsndfile1-dev libebur128-dev libcurl4-openssl-dev
  libcairo2-dev libfreetype-dev fonts-roboto-unhinted fonts-dejavu-core
  lsp-plugins-vst x42-plugins liblilv-dev
  xvfb xauth libx11-dev libxext-dev libxrandr-dev libxcursor-dev libxfixes-dev libxtst-dev
  libgl-dev libgl1-mesa-dri
  sox hyperfine
  openssl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
