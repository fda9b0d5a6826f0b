#!/usr/bin/env bash
# Archives split into volumes: a folder with a file larger than a volume is
# packed with -v under both naming schemes and several packings, then
# extracted and tested from its first volume; a renamed next volume is still
# found; a missing one ends the run cleanly.
. "$(dirname "$0")/lib.sh"

t="$WORK/src/data"
mkdir -p "$t/sub"
head -c 300000 /dev/urandom >"$t/big.bin"
seq 1 40000 >"$t/sub/numbers.txt"
printf 'small\n' >"$t/small.txt"

count_volumes() { ls "$WORK"/arc.* 2>/dev/null | wc -l | tr -d ' '; }

# scheme|first volume|options
while IFS='|' read -r scheme first opts; do
  rm -rf "$WORK/dest" "$WORK"/arc.*
  flags="-v64k"
  [ "$scheme" = ext ] && flags="$flags --vol-ext"
  (cd "$WORK/src" && vok a -q $opts $flags "$WORK/arc.vok" data) || fail "vok a $opts $flags failed"
  [ -e "$WORK/$first" ] || fail "$scheme $opts: no $first among $(ls "$WORK")"
  n=$(count_volumes)
  [ "$n" -ge 3 ] || fail "$scheme $opts: $n volumes, expected at least 3"
  for v in "$WORK"/arc.*; do
    [ "$(wc -c <"$v" | tr -d ' ')" -le 65536 ] || fail "$scheme $opts: $v is larger than the volume size"
  done
  pw=""
  case "$opts" in *psecret*) pw="-psecret" ;; esac
  expect_exit 0 x -q $pw "$WORK/$first" "$WORK/dest"
  diff -r "$t" "$WORK/dest/data" || fail "$scheme $opts: contents differ"
  expect_exit 0 t $pw "$WORK/$first"
  grep -q "All OK" "$WORK/out.log" || fail "$scheme $opts: test did not say All OK"
done <<'EOF'
num|arc.part1.vok|-m0
num|arc.part1.vok|-m3
num|arc.part1.vok|-s
num|arc.part1.vok|-psecret
num|arc.part1.vok|-hpsecret -s
ext|arc.vok|-m0
ext|arc.vok|-m3
ext|arc.vok|-s
ext|arc.vok|-psecret
EOF

# Ten volumes and more: every part number gets two digits.
rm -rf "$WORK"/arc.*
head -c 700000 /dev/urandom >"$WORK/src/large.bin"
(cd "$WORK/src" && vok a -q -m0 -v64k "$WORK/arc.vok" large.bin) || fail "vok a of ten volumes failed"
[ -e "$WORK/arc.part01.vok" ] && [ -e "$WORK/arc.part10.vok" ] && [ ! -e "$WORK/arc.part1.vok" ] ||
  fail "ten volumes not named with two digits: $(ls "$WORK")"
expect_exit 0 t "$WORK/arc.part01.vok"

# Sizes below the minimum and sizes that do not parse are refused.
for bad in -v1000 -v63k -v10x -v; do
  expect_exit 2 a $bad "$WORK/bad.vok" "$WORK/src/data"
  [ ! -e "$WORK/bad.vok" ] && [ ! -e "$WORK/bad.part1.vok" ] || fail "$bad left an archive behind"
done

# A numbered-part set whose second volume is there only under the name of the
# other scheme (arc.part1.v00) is still found without asking.
rm -rf "$WORK/dest" "$WORK"/arc.* "$WORK/two"
mkdir -p "$WORK/two"
head -c 90000 /dev/urandom >"$WORK/two/mid.bin"
(cd "$WORK" && vok a -q -m0 -v64k "$WORK/arc.vok" two) || fail "vok a of two volumes failed"
[ "$(count_volumes)" = 2 ] || fail "expected two volumes: $(ls "$WORK")"
mv "$WORK/arc.part2.vok" "$WORK/arc.part1.v00"
expect_exit 0 x -q "$WORK/arc.part1.vok" "$WORK/dest"
cmp "$WORK/two/mid.bin" "$WORK/dest/two/mid.bin" || fail "renamed second volume: contents differ"

# A missing volume: the prompt is cancelled (no input), the run ends with a
# warning, and the file that needed it is not left half-written.
rm -rf "$WORK/dest" "$WORK"/arc.*
(cd "$WORK/src" && vok a -q -m0 -v64k "$WORK/arc.vok" data) || fail "vok a failed"
rm "$WORK/arc.part3.vok"
expect_exit 1 x -q "$WORK/arc.part1.vok" "$WORK/dest"
grep -q "The required volume is absent" "$WORK/err.log" "$WORK/out.log" || fail "no report of the missing volume"
[ ! -e "$WORK/dest/data/big.bin" ] || fail "a half-written big.bin was left behind"

echo "volumes: all passed"
