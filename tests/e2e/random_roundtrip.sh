#!/usr/bin/env bash
# Random round trips for a bounded time: random trees (text, code, tables,
# runs, noise, bitmaps, sound, PE files, mixtures) packed with random option
# sets, each checked by vok t and by extracting and comparing. The seed is
# the day's unless VOK_RANDOM_SEED gives one; a failure prints the seed, the
# case and the commands to replay it. scripts/roundtrip-campaign.sh runs the
# same for longer.
. "$(dirname "$0")/lib.sh"
seconds=${VOK_RANDOM_SECONDS:-90}
# The sanitizer build runs the same cases several times slower.
case "${VOK_BUILD_DIR:-}" in *asan*) seconds=${VOK_RANDOM_SECONDS:-60} ;; esac
seed=${VOK_RANDOM_SEED:-$(date -u +%Y%m%d)}
python3 "$(dirname "$0")/random_roundtrip.py" --vok "$VOK_BIN" --seed "$seed" --seconds "$seconds" \
  --self-test --keep "$WORK/failures" || {
  # The failing cases' trees and archives, for a look after the run.
  keep="${VOK_BUILD_DIR:-/tmp}/random-roundtrip-failures"
  rm -rf "$keep" && cp -r "$WORK/failures" "$keep" 2>/dev/null && echo "failing cases kept in $keep" >&2
  fail "random round trips failed (seed $seed)"
}
