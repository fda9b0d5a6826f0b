#!/usr/bin/env bash
# Runs every fuzz target for a while on its committed corpus
# (tests/fuzz/corpus/<target>) and on seeds our own packer makes now
# (make_seeds.sh), with the target's dictionary (<target>.dict) when it has
# one. New inputs go to a scratch folder; findings to BUILD_DIR/fuzz-artifacts.
# scripts/fuzz.sh runs them longer.
# Usage: tests/fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail
build=$(cd "${1:?build dir}" && pwd)
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/make_seeds.sh" "$build/vok" "$work/seeds"

status=0
mkdir -p "$build/fuzz-artifacts"
for target in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  short=${name%_fuzz}
  corpus="$work/corpus-$short"
  mkdir -p "$corpus"
  inputs=("$corpus")
  [ -d "$work/seeds/$short" ] && inputs+=("$work/seeds/$short")
  [ -d "$here/corpus/$short" ] && inputs+=("$here/corpus/$short")
  options=()
  [ -f "$here/$short.dict" ] && options+=("-dict=$here/$short.dict")
  # The target's own libFuzzer options, one a line; after the common ones, so they win.
  [ -f "$here/$short.options" ] && mapfile -t -O "${#options[@]}" options < <(grep -Ev '^(#|$)' "$here/$short.options")
  echo "fuzzing $name for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=0 "$target" -artifact_prefix="$build/fuzz-artifacts/" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 -detect_leaks=0 \
      -print_final_stats=1 "${options[@]}" "${inputs[@]}" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name: FAILED"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units|stat::average_exec_per_sec)' "$work/$name.log" || true
    grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1 || true
    echo "$name: no finding"
  fi
done
exit $status
