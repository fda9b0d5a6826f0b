#!/usr/bin/env bash
# Installs everything the builds and tests need on a fresh Debian 12 machine.
set -euo pipefail
packages=(
  cmake ninja-build g++ make pkg-config
  g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools
  wine wine64 wine32:i386 xvfb xauth x11-utils imagemagick openssl osslsigncode icoutils
  libgtest-dev googletest libbenchmark-dev
  zlib1g-dev libdeflate-dev liblzma-dev libzstd-dev libssl-dev
  clang libclang-rt-14-dev
  python3 time
)
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# wine32 runs the 32-bit module: it comes from the i386 half of the archive.
# Once added, wine32:i386 is missing below, so the package lists are updated.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
