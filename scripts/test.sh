#!/usr/bin/env bash
# Builds and runs every test: Linux release, Linux with sanitizers, Windows
# under Wine, and a short run of each fuzz target.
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

step "windows-x64: build"
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$jobs"
step "windows-x64: test under Wine"
. scripts/wine-env.sh
ctest --preset windows-x64 -j 1
wineserver -k 2>/dev/null || true

if [ -d tests/fuzz ] && ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  step "fuzz: build"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  step "fuzz: run"
  bash tests/fuzz/run.sh build/fuzz "${VOK_FUZZ_SECONDS:-60}"
fi
step "all tests passed"
