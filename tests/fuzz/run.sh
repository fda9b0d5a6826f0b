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
seq 1 400 >"$work/tree/sub/numbers.txt"
seq 200 500 >"$work/tree/sub/deeper/more numbers.txt"
printf 'greek\n' >"$work/tree/sub/$(printf '\xce\xb1\xce\xb2\xce\xb3').txt"
printf 'cjk\n' >"$work/tree/sub/deeper/$(printf '\xe6\x96\x87\xe4\xbb\xb6').txt"
(cd "$work/tree" && "$build/vok" a -q "$seeds/tree.vok" . >/dev/null)
(cd "$work/tree" && "$build/vok" a -q "$seeds/one.vok" a.txt >/dev/null)
(cd "$work/tree" && "$build/vok" a -q "$seeds/folder.vok" empty >/dev/null)
# Compressed at the strongest level, and solid: files that go on with the
# tables of the file before them.
(cd "$work/tree" && "$build/vok" a -q -m5 -s "$seeds/solid.vok" . >/dev/null)

# Seeds of the decoder target: the parameter bytes of lz_decoder_fuzz.cpp
# followed by a small stream (a table set, "hello, hello", the end code), as
# one file, as two files (solid and not), and as version 36.
lzseeds="$work/seeds-lz_decoder_fuzz"
mkdir -p "$lzseeds"
lz='\x3d\xc7\xd8\x88'
lz="$lz$(printf '\\x00%.0s' $(seq 31))"
lz="$lz"'\x01\xff\xb1\xa0\xca\x6c\x36\x1b\xc5\x82\x03\x41\x94\xd8\x6c\x37\xc0\x00'
printf "\x00\x0c\x00\x00\x00\x00\x00\x00$lz" >"$lzseeds/one"
printf "\x04\x0c\x00\x00\x35\x00\x0c\x00$lz$lz" >"$lzseeds/solid"
printf "\x24\x0c\x00\x00\x35\x00\x0c\x00$lz$lz" >"$lzseeds/two"
printf "\x01\x00\x01\x00\x00\x00\x00\x00$lz" >"$lzseeds/v36"

status=0
for target in "$build"/tests/fuzz/*_fuzz; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$work/corpus-$name"
  targetSeeds="$seeds"
  [ -d "$work/seeds-$name" ] && targetSeeds="$work/seeds-$name"
  mkdir -p "$corpus"
  echo "fuzzing $name for ${seconds}s"
  mkdir -p "$build/fuzz-artifacts"
  if ! ASAN_OPTIONS=detect_leaks=0 "$target" -artifact_prefix="$build/fuzz-artifacts/" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 -detect_leaks=0 \
      -print_final_stats=1 "$corpus" "$targetSeeds" >"$work/$name.log" 2>&1; then
    tail -n 60 "$work/$name.log"
    echo "$name: FAILED"
    status=1
  else
    grep -E '^(Done|stat::number_of_executed_units)' "$work/$name.log" || true
    echo "$name: no finding"
  fi
done
exit $status
