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
step "windows-x64 and windows-x86: test under Wine"
# The 32-bit unit tests run beside the 64-bit tests, in a Wine prefix of
# their own: the dialog tests leave a core idle much of the time.
(
  export WINEPREFIX="${TMPDIR:-/tmp}/vok-wine-x86-$(id -u)"
  . scripts/wine-env.sh
  rc=0
  ctest --preset windows-x86 -j 1 >build/windows-x86/ctest.log 2>&1 || rc=$?
  wineserver -k 2>/dev/null || true
  exit "$rc"
) &
x86_tests=$!
. scripts/wine-env.sh
x64_rc=0
ctest --preset windows-x64 -j 1 || x64_rc=$?
wineserver -k 2>/dev/null || true
x86_rc=0
wait "$x86_tests" || x86_rc=$?
step "windows-x86: unit tests under Wine"
cat build/windows-x86/ctest.log
[ "$x64_rc" = 0 ] && [ "$x86_rc" = 0 ] || exit 1

if [ -d tests/fuzz ] && ls tests/fuzz/*.cpp >/dev/null 2>&1; then
  step "fuzz: build"
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  step "fuzz: run"
  bash tests/fuzz/run.sh build/fuzz "${VOK_FUZZ_SECONDS:-45}"
fi
step "all tests passed"
