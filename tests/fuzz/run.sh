#!/usr/bin/env bash
# Runs every fuzz target for a while on a seed corpus made by our own packer.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Seeds: small archives of a varied tree.
seeds="$work/seeds"
mkdir -p "$seeds" "$work/tree/sub/deeper" "$work/tree/empty"
printf 'hello\n' >"$work/tree/a.txt"
: >"$work/tree/zero.bin"
head -c 3000 /dev/urandom >"$work/tree/sub/random.bin"
printf 'greek\n' >"$work/tree/sub/$(printf '\xce\xb1\xce\xb2\xce\xb3').txt"
printf 'cjk\n' >"$work/tree/sub/deeper/$(printf '\xe6\x96\x87\xe4\xbb\xb6').txt"
(cd "$work/tree" && "$build/vok" a -q "$seeds/tree.vok" . >/dev/null)
(cd "$work/tree" && "$build/vok" a -q "$seeds/one.vok" a.txt >/dev/null)
(cd "$work/tree" && "$build/vok" a -q "$seeds/folder.vok" empty >/dev/null)

status=0
for target in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/corpus-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  mkdir -p "$build/fuzz-artifacts"
  if ! ASAN_OPTIONS=detect_leaks=0 "$target" -artifact_prefix="$build/fuzz-artifacts/" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 -detect_leaks=0 \
      -print_final_stats=1 "$corpus" "$seeds" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name: FAILED"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$name.log" || true
    echo "$name: no finding"
  fi
done
exit $status
