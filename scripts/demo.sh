#!/usr/bin/env bash
# The main job: build the tool for Linux and Windows and show what it does.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs" --target vok
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$jobs" --target vok
build/linux-release/vok --help
. scripts/wine-env.sh
wine build/windows-x64/vok.exe --help
