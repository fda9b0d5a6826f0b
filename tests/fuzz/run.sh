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

# Filtered files: a little sound and an image through their filters, and a
# file run through an attached program.
python3 - "$work/media" <<'PY'
import math, os, struct, sys
out = sys.argv[1]
os.makedirs(out)
samples = b''.join(struct.pack('<hh', int(8000 * math.sin(i / 9.0)), int(5000 * math.sin(i / 13.0))) for i in range(3000))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * 4, 4, 16)
wav = b'RIFF' + struct.pack('<I', 36 + len(samples)) + b'WAVE' + b'fmt ' + struct.pack('<I', 16) + fmt
open(out + '/s.wav', 'wb').write(wav + b'data' + struct.pack('<I', len(samples)) + samples)
w, h = 40, 30
pixels = bytes((x * 3 + y * 5 + c * 40) & 0xFF for y in range(h) for x in range(w) for c in range(3))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 0, 0, 0, 0)
open(out + '/i.bmp', 'wb').write(b'BM' + struct.pack('<IHHI', 54 + len(pixels), 0, 0, 54) + info + pixels)
PY
(cd "$work/media" && "$build/vok" a -q "$seeds/filtered.vok" . >/dev/null)
(cd "$work/tree" && "$build/vok" a -q "--vm-program=$here/../data/vm/running_sum.vmasm" "$seeds/program.vok" sub >/dev/null)

# Seeds of the definitions target (operations of filter_definitions_fuzz.cpp):
# a delta definition with registers over bytes that then arrive and flush;
# two chained on one block; a definition of a program given as code.
defseeds="$work/seeds-filter_definitions_fuzz"
mkdir -p "$defseeds"
printf '\x01\x05\x30\x04\x00\x40\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x02\x80\x00abcdefgh\x03' >"$defseeds/delta"
printf '\x01\x05\x30\x00\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x01\x05\x30\x00\x00\x10\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x02\x20\x00abcdefgh\x03' >"$defseeds/chain"
printf '\x00\xa0\x03\x04\x04\x00\x02\x20\x00abcdefgh\x05\x00\x00\x10\x03\x04' >"$defseeds/code"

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

# Seeds of the filter machine target: the header of filter_vm_fuzz.cpp (fix
# the checksum, a 256-byte block, the program's length) followed by the
# assembled example programs of tests/data/vm and a little block data; the
# running sum also runs twice, with 8 KiB more global data.
vmseeds="$work/seeds-filter_vm_fuzz"
mkdir -p "$vmseeds"
vmxor='\xb8\x02\x40\x24\x66\x20\x3c\x34\x45\xa6\x48\xa7\x27\x03\xb8'
vmbswap='\x26\x02\x40\x01\x59\x8a\x80\x90\x34\x30\x8f\x58\x62\x18\x51\x80\xc3\x10\x7a\xc3\x10\x82\xc4\x18\x24\x82\x3a\x94\x12\xe0'
vmsum='\xad\x02\x00\x01\x20\x12\x33\x10\x24\xb0\x88\x51\x86\x48\xa7\x27\x04\xb8'
printf "\x01\x00\x01\x00\x00\x10\x00\x00\x0f\x00${vmxor}block data" >"$vmseeds/xor"
printf "\x01\x00\x01\x00\x00\x10\x00\x00\x1e\x00${vmbswap}block data" >"$vmseeds/bswap32"
printf "\x03\x00\x01\xff\x00\x10\x00\x00\x12\x00${vmsum}block data" >"$vmseeds/running_sum"

# Seeds of the PPM model target: the two option bytes of ppm_fuzz.cpp (order
# code, arena size and flags) before bytes for the range decoder: zeros, ones,
# a ramp, and a continuation block.
ppmseeds="$work/seeds-ppm_fuzz"
mkdir -p "$ppmseeds"
printf '\x04\x00\x00\x00\x00\x00\x00\x00\x00\x00' >"$ppmseeds/zeros"
printf '\x1e\x01\xff\xff\xff\xff\xff\xff\xff\xff' >"$ppmseeds/ones"
python3 -c 'import sys; sys.stdout.buffer.write(bytes([7, 6]) + bytes(range(256)) * 4)' >"$ppmseeds/ramp"
python3 -c 'import sys; sys.stdout.buffer.write(bytes([15, 8]) + bytes((i * 37 + 11) & 0xFF for i in range(3000)))' >"$ppmseeds/continued"

# Seeds of the translation-block target: module images with a block in front
# of the archive signature (entries for the texts translations_fuzz.cpp looks
# up, escapes, a scale, the direction, broken lines), one whose block stands
# behind the signature, one whose marker straddles two 8192-byte reads, and
# one with a last entry that never closes.
trseeds="$work/seeds-translations_fuzz"
mkdir -p "$trseeds"
python3 - "$trseeds" <<'PY'
import os, sys, zlib
out = sys.argv[1]
marker = b'*' * 2 + b'*messages***'
signature = b'Vok!\x1a\x07\x00'
def key(prefix, context, text):
    return b'%08x' % zlib.crc32(prefix + context + text)
entries = [
    key(b's', b'', b'Close') + b'="Schlie\\"\\\\en\\n"',
    key(b's', b'', b'Error') + b'="Fehler\\t\\r\\x"',
    key(b'$', b'STARTDLG', b'Install') + b'="Installieren" ; note',
    key(b'$', b'STARTDLG', b'') + b'="150*100"',
    key(b'$', b'LTR', b'LTR') + b'="RTL"',
    key(b's', b'', b'').upper() + b'="upper"',
    key(b's', b'', b'Cancel') + b'=Abbrechen',
    b'; comment',
]
block = marker + b'\r\n' + b'\r\n'.join(entries) + b'\n\n'
def write(name, data):
    open(os.path.join(out, name), 'wb').write(data)
write('module', b'MZ' + b'\x90' * 500 + block + signature + b'archive data')
write('behind', b'MZ' + b'\x90' * 500 + signature + block)
write('straddle', b'\x90' * (8192 - 6) + block + signature)
write('open-end', marker + b'\n' + key(b's', b'', b'Close') + b'="' + b'x' * 600)
PY

# Seeds of the text viewer's target: plain and HTML start texts, entities,
# style blocks, runs of line breaks and blanks, unclosed tags.
htseeds="$work/seeds-html_text_fuzz"
mkdir -p "$htseeds"
printf 'Line 1\r\n\r\n\r\nLine 2  with   blanks\r\nend' >"$htseeds/plain"
printf ' <ul><li>Press <b>Install</b>.</li><br><br> <lI>Done &amp; gone.</lI></ul>' >"$htseeds/list"
printf '  <HTML><style>p{x:1}</STYLE><p>a</p>&nbsp;b<br></html>' >"$htseeds/page"
printf '<b>open</b> <style>never closed &x <br' >"$htseeds/unclosed"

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
