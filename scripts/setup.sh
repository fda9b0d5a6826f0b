#!/usr/bin/env bash
# Installs everything the builds and tests need on a fresh Debian 12 machine.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
  wine wine64 xvfb xauth x11-utils imagemagick openssl osslsigncode
  libgtest-dev googletest libbenchmark-dev
  zlib1g-dev libdeflate-dev liblzma-dev libzstd-dev libssl-dev
  clang libclang-rt-14-dev
  python3 time
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
