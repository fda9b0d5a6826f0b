#!/usr/bin/env bash
# PPM: text packs with the PPM model by default at -m3 and up where it beats
# LZ by the minimum gain, and smaller than with LZ alone; --ppm=size takes it
# where it is smaller at all; --ppm forces it, with any order and
# memory, through arena restarts and escape bytes in the data; solid archives
# and files with text and binary parts mix PPM and LZ blocks; everything
# extracts unchanged.
. "$(dirname "$0")/lib.sh"

src="$WORK/src"
mkdir -p "$src"
python3 - "$src" <<'PY'
import random, sys
out = sys.argv[1]
rnd = random.Random(5)
words = ("the of and to in a is that for it as was with be by on not he this are or his from at which but have an "
         "they you were her she there been one all we their has would when if so no will more can out up into do "
         "Installer Setup Licence Windows folder program file version").split()
def text(n):
    lines, size = [], 0
    while size < n:
        line = ' '.join(rnd.choice(words) for _ in range(rnd.randint(4, 14))).capitalize() + '.'
        lines.append(line)
        size += len(line) + 1
    return ('\n'.join(lines) + '\n').encode()
open(out + '/licence.txt', 'wb').write(text(400000))
open(out + '/big.txt', 'wb').write(text(2500000))
# Text in which every byte value appears, the rarest one too.
t = bytearray(text(60000))
for v in range(256):
    t.insert(rnd.randrange(len(t)), v)
open(out + '/every byte.txt', 'wb').write(bytes(t))
PY

size_of() { wc -c <"$1" | tr -d ' '; }
for m in -m3 -m5; do
  rm -rf "$WORK/dest" "$WORK/auto.vok" "$WORK/lz.vok"
  (cd "$src" && vok a -q $m "$WORK/auto.vok" licence.txt) || fail "vok a $m failed"
  (cd "$src" && vok a -q $m --ppm- "$WORK/lz.vok" licence.txt) || fail "vok a $m --ppm- failed"
  expect_exit 0 x -q "$WORK/auto.vok" "$WORK/dest"
  cmp "$src/licence.txt" "$WORK/dest/licence.txt" || fail "licence.txt differs after $m"
  auto=$(size_of "$WORK/auto.vok")
  lz=$(size_of "$WORK/lz.vok")
  echo "licence.txt $m: $auto bytes (default), $lz with LZ only"
  case "$m" in
    -m3) [ "$auto" -lt "$lz" ] || fail "$m: PPM did not beat LZ on text ($auto vs $lz bytes)" ;;
    # -m5's LZ comes within about 24 % of PPM on this text: under the
    # default minimum gain, so the default may keep LZ; --ppm=size takes PPM.
    *)
      [ "$auto" -le "$lz" ] || fail "$m: the default packed text larger than LZ alone ($auto vs $lz bytes)"
      rm -f "$WORK/size.vok"
      (cd "$src" && vok a -q $m --ppm=size "$WORK/size.vok" licence.txt) || fail "vok a $m --ppm=size failed"
      [ "$(size_of "$WORK/size.vok")" -lt "$lz" ] || fail "$m --ppm=size: PPM did not beat LZ on text"
      ;;
  esac
done

# Forced, with orders and memory sizes; 1 MiB fills up on big.txt and the
# model starts again many times.
for opts in "--ppm-order=2" "--ppm-order=16 --ppm-mem=8" "--ppm-order=64 --ppm-mem=1" "--ppm-mem=1"; do
  rm -rf "$WORK/dest" "$WORK/forced.vok"
  (cd "$src" && vok a -q -m1 --ppm $opts "$WORK/forced.vok" .) || fail "vok a --ppm $opts failed"
  expect_exit 0 t "$WORK/forced.vok"
  expect_exit 0 x -q "$WORK/forced.vok" "$WORK/dest"
  diff -r "$src" "$WORK/dest" || fail "contents differ after --ppm $opts"
done

# Solid archives: one model from file to file, LZ and PPM files mixed, and a
# file whose text and binary parts take different coders.
python3 - "$src" <<'PYTHON'
import random, sys
out = sys.argv[1]
rnd = random.Random(7)
text = open(out + '/licence.txt', 'rb').read()
noise = bytes(rnd.getrandbits(8) if rnd.random() < 0.4 else 0 for _ in range(200000))
open(out + '/mixed.dat', 'wb').write(text[:300000] + noise + text[100000:250000] + noise[:70000] + text[:200000])
open(out + '/noise.bin', 'wb').write(noise)
for i in range(4):
    open(out + '/note%d.txt' % i, 'wb').write(text[i * 20000:i * 20000 + 15000 + i * 3000])
PYTHON
for opts in "-s -m3" "-s -m5 --ppm-order=4" "-s -m3 --ppm" "-m4"; do
  rm -rf "$WORK/dest" "$WORK/solid.vok"
  (cd "$src" && vok a -q $opts "$WORK/solid.vok" .) || fail "vok a $opts failed"
  expect_exit 0 x -q "$WORK/solid.vok" "$WORK/dest"
  diff -r "$src" "$WORK/dest" || fail "contents differ after $opts"
  echo "$opts: $(size_of "$WORK/solid.vok") bytes"
  [ "$opts" = "-s -m3" ] && mixed=$(size_of "$WORK/solid.vok")
done
rm -f "$WORK/lz.vok"
(cd "$src" && vok a -q -s -m3 --ppm- "$WORK/lz.vok" .) || fail "vok a -s -m3 --ppm- failed"
[ "$mixed" -lt "$(size_of "$WORK/lz.vok")" ] || fail "solid: PPM did not beat LZ on text"

# A table of hexadecimal numbers: PPM is smaller, but not by enough to be
# worth its decoding time, except for size.
python3 - "$WORK/hex" <<'PY'
import random, sys
r = random.Random(9)
open(sys.argv[1], 'w').write(''.join('0x%08X,%s' % (r.getrandbits(32), '\n' if r.random() < 0.125 else ' ')
                                     for _ in range(20000)))
PY
hex_size() {
  rm -f "$WORK/hex.vok"
  (cd "$WORK" && vok a -q "$@" "$WORK/hex.vok" hex) || fail "vok a $* failed"
  expect_exit 0 t "$WORK/hex.vok"
  size_of "$WORK/hex.vok"
}
auto=$(hex_size -m5)
lz=$(hex_size -m5 --ppm-)
small=$(hex_size -m5 --ppm=size)
echo "hex table -m5: $auto bytes, $lz with LZ only, $small with --ppm=size"
[ "$auto" = "$lz" ] || fail "-m5 took PPM for the table ($auto vs $lz bytes with LZ)"
[ "$small" -lt "$lz" ] || fail "--ppm=size did not take PPM for the table"

expect_exit 2 a -q --ppm-order=1 "$WORK/bad.vok" "$src"
grep -q "ppm-order" "$WORK/err.log" || fail "no word on the bad order"
[ ! -e "$WORK/bad.vok" ] || fail "an archive was left behind"
echo "ppm: all checks passed"
