#!/usr/bin/env bash
# A long run of random round trips through vok (see tests/e2e/random_roundtrip.py):
#   scripts/roundtrip-campaign.sh [--minutes N] [--seed S] [--vok PATH] [--largest BYTES]
# Builds the linux-release preset's vok unless --vok names one, runs random
# cases for N minutes (default 30), prints every failure with its replay
# command and keeps the failing trees and archives in build/roundtrip-failures.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=30 seed="" vok="" largest=""
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:?}; shift 2 ;;
    --seed) seed=${2:?}; shift 2 ;;
    --vok) vok=${2:?}; shift 2 ;;
    --largest) largest=${2:?}; shift 2 ;;
    -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "roundtrip-campaign.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
if [ -z "$vok" ]; then
  cmake --preset linux-release >/dev/null
  cmake --build --preset linux-release --target vok >/dev/null
  vok=build/linux-release/vok
fi
args=(--vok "$vok" --seconds "$((minutes * 60))" --self-test --keep build/roundtrip-failures)
[ -n "$seed" ] && args+=(--seed "$seed")
[ -n "$largest" ] && args+=(--largest "$largest")
exec python3 tests/e2e/random_roundtrip.py "${args[@]}"
