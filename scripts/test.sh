#!/usr/bin/env bash
# Builds and runs every test: Linux release, Linux with sanitizers, Windows
# (64-bit and 32-bit) under Wine, and a short run of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

step() { printf '\n==== %s ====\n' "$*"; }

for preset in linux-release linux-asan; do
  step "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  step "$preset: test"
  ctest --preset "$preset" -j "$jobs"
done

# The 32-bit build makes the module and the unit tests only (its preset
# says so); the 64-bit build's vok.exe and dialog driver test its module in
# e2e_sfx_module32, so it is built first.
for preset in windows-x86 windows-x64; do
  step "$preset: build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
done
step "windows-x64: test under Wine"
. scripts/wine-env.sh
ctest --preset windows-x64 -j 1
step "windows-x86: unit tests under Wine"
ctest --preset windows-x86 -j 1
wineserver -k 2>/dev/null || true

if [ -d tests/fuzz ] && ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  step "fuzz: build"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  step "fuzz: run"
  bash tests/fuzz/run.sh build/fuzz "${VOK_FUZZ_SECONDS:-60}"
fi
step "all tests passed"
