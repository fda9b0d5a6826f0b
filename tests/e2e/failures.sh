#!/usr/bin/env bash
# What the tool does with broken archives and impossible requests.
. "$(dirname "$0")/lib.sh"

mkdir -p "$WORK/src"
head -c 100000 /dev/urandom >"$WORK/src/big.bin"
printf 'small\n' >"$WORK/src/small.txt"
(cd "$WORK/src" && vok a -q "$WORK/arc.vok" big.bin small.txt) || fail "vok a failed"

# An archive that cannot be opened.
expect_exit 6 x "$WORK/missing.vok" "$WORK/d0"
grep -q "Cannot open" "$WORK/err.log" || fail "no open error message"

# Cut inside the second file's header: unexpected end, a warning only.
at=$(grep -boa 'small.txt' "$WORK/arc.vok" | head -1 | cut -d: -f1)
head -c $((at - 4)) "$WORK/arc.vok" >"$WORK/cut.vok"
expect_exit 1 x -q "$WORK/cut.vok" "$WORK/d1"
grep -q "Unexpected end of archive" "$WORK/err.log" || fail "no 'Unexpected end of archive'"
[ -e "$WORK/d1/big.bin" ] || fail "the complete first file was not extracted"

# Cut inside the first file's data: its CRC fails (the stronger code wins), then the end.
head -c 50000 "$WORK/arc.vok" >"$WORK/cut2.vok"
expect_exit 3 x -q "$WORK/cut2.vok" "$WORK/d3"
grep -q "Unexpected end of archive" "$WORK/err.log" || fail "no 'Unexpected end of archive'"
[ ! -e "$WORK/d3/big.bin" ] || fail "the cut file was left behind"

# One flipped byte in the data of big.bin: CRC error, no output file left.
# The byte gets its complement: a fixed value would leave it as it was once
# in 256 runs of the random data.
cp "$WORK/arc.vok" "$WORK/crc.vok"
byte=$(od -An -tu1 -j40000 -N1 "$WORK/crc.vok" | tr -d ' ')
printf "\\$(printf '%03o' $((byte ^ 255)))" | dd of="$WORK/crc.vok" bs=1 seek=40000 conv=notrunc status=none
cmp -s "$WORK/arc.vok" "$WORK/crc.vok" && fail "the byte was not changed"
expect_exit 3 x -q "$WORK/crc.vok" "$WORK/d2"
grep -q "CRC failed in big.bin" "$WORK/err.log" || fail "no CRC message"
[ ! -e "$WORK/d2/big.bin" ] || fail "the corrupt file was left behind"
[ -e "$WORK/d2/small.txt" ] || fail "the next file was not extracted"
expect_exit 3 t -q "$WORK/crc.vok"

# An output that cannot be created: a file stands where the destination folder should be.
: >"$WORK/blocker"
expect_exit 9 x -q "$WORK/arc.vok" "$WORK/blocker/sub"

# Wrong command lines.
expect_exit 2 q "$WORK/arc.vok"
expect_exit 2 x
expect_exit 2 a "$WORK/new.vok"
expect_exit 2 x -zz "$WORK/arc.vok"
[ ! -e "$WORK/new.vok" ] || fail "a failed add left an archive behind"

# Not an archive at all.
head -c 3000 /dev/urandom >"$WORK/noise.vok"
expect_exit 1 l "$WORK/noise.vok"
echo "failures: ok"
