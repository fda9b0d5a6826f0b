#!/usr/bin/env bash
# Filters: executables, a 24-bit BMP and a WAV pack smaller with the
# standard filters than without, and come back unchanged; custom filter
# programs attached with --vm-program give on extraction exactly what their
# logic says.
. "$(dirname "$0")/lib.sh"
data_dir=${VOK_SOURCE_DIR:-$(dirname "$0")/../..}/tests/data/vm

src="$WORK/src"
mkdir -p "$src"
cp "$VOK_BIN" "$src/program.bin"
python3 - "$src" <<'PY'
import math, random, struct, sys
out = sys.argv[1]
rnd = random.Random(7)
# 16-bit stereo sound: two slow sines and a little noise.
frames = 44100
samples = bytearray()
for i in range(frames):
    t = i / 44100.0
    for f in (220.0, 330.0):
        v = 9000 * math.sin(2 * math.pi * f * t) + 3000 * math.sin(2 * math.pi * f * 2.01 * t) + rnd.randint(-200, 200)
        samples += struct.pack('<h', int(v))
fmt = struct.pack('<HHIIHH', 1, 2, 44100, 44100 * 4, 4, 16)
wav = b'RIFF' + struct.pack('<I', 4 + 8 + len(fmt) + 8 + len(samples)) + b'WAVE'
wav += b'fmt ' + struct.pack('<I', len(fmt)) + fmt + b'data' + struct.pack('<I', len(samples)) + bytes(samples)
open(out + '/sound.wav', 'wb').write(wav)
# A 24-bit image of smooth gradients with mild noise; 200 pixels make rows
# of 600 bytes, with no padding.
w, h = 200, 150
pixels = bytearray()
for y in range(h):
    for x in range(w):
        for c in range(3):
            v = (x * (c + 1) + y * (3 - c) + int(40 * math.sin((x + y * c) / 17.0))) // 2 + rnd.randint(-3, 3)
            pixels.append(max(0, min(255, v)))
info = struct.pack('<IiiHHIIiiII', 40, w, h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
bmp = b'BM' + struct.pack('<IHHI', 14 + 40 + len(pixels), 0, 0, 54) + info + bytes(pixels)
open(out + '/image.bmp', 'wb').write(bmp)
PY

size_of() { wc -c <"$1" | tr -d ' '; }
for f in program.bin sound.wav image.bmp; do
  for m in -m1 -m3 -m5; do
    rm -rf "$WORK/dest" "$WORK/with.vok" "$WORK/without.vok"
    (cd "$src" && vok a -q $m "$WORK/with.vok" "$f") || fail "vok a $m $f failed"
    (cd "$src" && vok a -q $m -f- "$WORK/without.vok" "$f") || fail "vok a $m -f- $f failed"
    expect_exit 0 x -q "$WORK/with.vok" "$WORK/dest"
    cmp "$src/$f" "$WORK/dest/$f" || fail "$f differs after $m with filters"
    with=$(size_of "$WORK/with.vok")
    without=$(size_of "$WORK/without.vok")
    echo "$f $m: $with bytes with filters, $without without"
    [ "$with" -lt "$without" ] || fail "$f $m: filters did not help ($with vs $without bytes)"
  done
done

# Custom programs: random data of several blocks (64 KiB each) and a tail.
head -c 200003 /dev/urandom >"$WORK/random.bin"
for prog in xor bswap32 running_sum; do
  rm -rf "$WORK/in" "$WORK/dest" "$WORK/prog.vok"
  mkdir -p "$WORK/in"
  cp "$WORK/random.bin" "$WORK/in/data.bin"
  printf 'short' >"$WORK/in/small.txt"
  (cd "$WORK" && vok a -q -s "--vm-program=$data_dir/$prog.vmasm" prog.vok in) || fail "vok a --vm-program $prog failed"
  expect_exit 0 t "$WORK/prog.vok"
  expect_exit 0 x -q "$WORK/prog.vok" "$WORK/dest"
  for f in data.bin small.txt; do
    python3 - "$prog" "$WORK/in/$f" "$WORK/expected" <<'PY'
import sys
prog, src, dst = sys.argv[1:]
data = open(src, 'rb').read()
out = bytearray()
for at in range(0, len(data), 65536):
    block = bytearray(data[at:at + 65536])
    if prog == 'xor':
        block = bytearray(b ^ 0x5A for b in block)
    elif prog == 'bswap32':
        for i in range(0, len(block) - 3, 4):
            block[i:i + 4] = block[i:i + 4][::-1]
    else:
        s = 0
        for i in range(len(block)):
            s = (s + block[i]) & 0xFF
            block[i] = s
    out += block
open(dst, 'wb').write(out)
PY
    cmp "$WORK/expected" "$WORK/dest/in/$f" || fail "$prog: $f is not what the program makes"
  done
done

# An archive that fails its test: without -t it is written and t finds the
# fault; with -t, vok a finds it, exits with 3 and leaves nothing behind.
# The program depends on what its earlier runs left in the machine's memory.
# (The packer runs each file's blocks from a fresh machine; in a solid
# stream the extractor's machine keeps what the file before left.)
rm -rf "$WORK/in" && mkdir -p "$WORK/in" && cp "$WORK/random.bin" "$WORK/in/data.bin" && cp "$WORK/random.bin" "$WORK/in/more.bin"
(cd "$WORK" && expect_exit 0 a -q -s "--vm-program=$data_dir/remembers.vmasm" broken.vok in)
expect_exit 3 t -q "$WORK/broken.vok"
(cd "$WORK" && expect_exit 3 a -q -s -t "--vm-program=$data_dir/remembers.vmasm" tested.vok in)
grep -q "tested.vok failed its test" "$WORK/err.log" || fail "vok a -t did not say the archive failed: $(cat "$WORK/err.log")"
[ ! -e "$WORK/tested.vok" ] || fail "vok a -t left an archive that fails its test"
(cd "$WORK" && expect_exit 3 a -q -s -t -v64k "--vm-program=$data_dir/remembers.vmasm" tested.vok in)
[ -z "$(ls "$WORK" | grep '^tested')" ] || fail "vok a -t left volumes of an archive that fails its test: $(ls "$WORK")"
# A good archive passes and stays, volumes too.
(cd "$WORK" && expect_exit 0 a -t -v64k good.vok in)
grep -q "All OK" "$WORK/out.log" || fail "vok a -t did not report the test"
[ -e "$WORK/good.part1.vok" ] || fail "vok a -t removed a good archive"

# A program that does not assemble names its file and line.
printf 'mov r0, 1\nfrob r1\n' >"$WORK/bad.vmasm"
(cd "$WORK" && expect_exit 2 a -q --vm-program=bad.vmasm bad.vok in)
grep -q "bad.vmasm: line 2" "$WORK/err.log" || fail "the assembler error does not name the line: $(cat "$WORK/err.log")"
[ ! -e "$WORK/bad.vok" ] || fail "an archive was left behind after the program failed"
echo "filters: all checks passed"
