#!/usr/bin/env bash
# Encrypted archives: round trips with -p (data) and -hp (headers too) over
# stored, LZ, PPM, filtered and solid entries and passwords of many lengths;
# a wrong, a missing and an empty password; listing with and without it.
. "$(dirname "$0")/lib.sh"

src="$WORK/src"
mkdir -p "$src/tree/sub"
seq 1 30000 | sed 's/$/ a line of text that repeats itself/' >"$src/tree/text.txt"
head -c 150000 /dev/urandom >"$src/tree/random.bin"
# An executable: its call and jump targets go through the filter.
cp "$VOK_BIN" "$src/tree/program.bin"
: >"$src/tree/empty.bin"
printf '12345678901234567' >"$src/tree/sub/seventeen.txt"
printf 'unicode\n' >"$src/tree/sub/ünï 文件.txt"

p127=$(printf 'k%.0s' $(seq 1 127))
# The password's characters must exist in the code page Windows hands the
# command line over in; the terminal of a Linux run takes any.
# A password counts 127 UTF-16 units, whatever its script: 127 CJK
# characters (381 bytes of UTF-8), or 63 characters beyond the BMP (a
# surrogate pair each) and one more.
case "$VOK_BIN" in
  *.exe) unicode='pässwörd-ÄÖÜ' cjk127=$(printf 'ä%.0s' $(seq 1 127)) astral127=$p127 ;;
  *) unicode='pässwörd-密码' cjk127=$(printf '密%.0s' $(seq 1 127)) astral127="k$(printf '🔑%.0s' $(seq 1 63))" ;;
esac

# mode options | -p or -hp | password
cases=(
  "-m0|-p|x"
  "-m1|-hp|abcdefgh"
  "-m3|-p|abcdefghijklmnopqrstuvwxyz12"
  "--ppm|-hp|abcdefghijklmnopqrstuvwxyz123"
  "-s -m3|-p|abcdefghijklmnopqrstuvwxyz1234567890ABCD"
  "-m5|-hp|$p127"
  "-s -m1|-hp|$unicode"
  "-m3|-p|$unicode"
  "--ppm|-p|$p127"
  "-m0|-hp|abcdefghijklmnopqrstuvwxyz12"
  "-m3|-p|$cjk127"
  "-s -m5|-hp|$astral127"
)
i=0
for c in "${cases[@]}"; do
  i=$((i + 1))
  IFS='|' read -r mode switch password <<<"$c"
  what="case $i ($mode $switch, password of ${#password} characters)"
  arc="$WORK/arc$i.vok"
  # shellcheck disable=SC2086
  (cd "$src" && vok a -q $mode "$switch$password" "$arc" tree) || fail "$what: vok a failed"
  expect_exit 0 x -q "-p$password" "$arc" "$WORK/out$i"
  diff -r "$src/tree" "$WORK/out$i/tree" || fail "$what: contents differ"
  expect_exit 0 t -q "$switch$password" "$arc"
  expect_exit 0 l "-p$password" "$arc"
  grep -q "seventeen.txt" "$WORK/out.log" || fail "$what: listing lacks a name"
  grep -q " E " "$WORK/out.log" || fail "$what: listing shows no encrypted entry"
  # Neither the password nor a name in plain sight where the headers are encrypted.
  if [ ${#password} -ge 8 ] && grep -qaF -- "$password" "$arc"; then fail "$what: the password stands in the archive"; fi
  if [ "$switch" = -hp ] && grep -qa "seventeen" "$arc"; then fail "$what: a name stands in the archive"; fi
  if [ "$switch" = -p ] && ! grep -qa "seventeen" "$arc"; then fail "$what: -p hid the names"; fi

  # The wrong password: CRC error 3, the message, and nothing left behind
  # (an empty file has no data that a password could get wrong).
  expect_exit 3 x -q "-p${password%?}Z" "$arc" "$WORK/bad$i"
  grep -q "wrong password" "$WORK/err.log" || fail "$what: no wrong-password message"
  left=$(find "$WORK/bad$i" -type f -size +0 2>/dev/null | wc -l)
  [ "$left" = 0 ] || fail "$what: the wrong password left $left files"
  rm -rf "$WORK/out$i" "$WORK/bad$i"
done

# One unit more is refused, on the command line and from standard input.
expect_exit 2 a -q "-p${cjk127}x" "$WORK/long.vok" "$src/tree"
grep -q "longer than 127" "$WORK/err.log" || fail "no message for a password of 128 units"
[ ! -e "$WORK/long.vok" ] || fail "an archive was written with a password of 128 units"
if [ "$VOK_BIN" = "${VOK_BIN%.exe}" ]; then
  got=0
  printf '%s\n' "${astral127}🔑" | vok a -q -p "$WORK/long.vok" "$src/tree" >"$WORK/out.log" 2>"$WORK/err.log" || got=$?
  [ "$got" = 2 ] || fail "a password of 129 units from standard input: exit $got"
  grep -q "longer than 127" "$WORK/err.log" || fail "no message for a password of 129 units on standard input"
fi

# Packed sizes of encrypted entries are whole cipher blocks.
(cd "$src" && vok a -q -m0 -pblock "$WORK/sizes.vok" tree) || fail "vok a -m0 failed"
expect_exit 0 l -pblock "$WORK/sizes.vok"
awk '$8 == "m0" && $2 % 16 != 0 { bad = 1 } END { exit bad }' "$WORK/out.log" || fail "a packed size is not a multiple of 16"
grep -q "    17           32 " "$WORK/out.log" || fail "17 bytes did not pack into 32"

# Encrypted headers: no listing without the password. With none given, the
# prompt finds no input, which is Cancel: a stop (255). A wrong one is a CRC error.
(cd "$src" && vok a -q -hpsecret "$WORK/hidden.vok" tree) || fail "vok a -hp failed"
expect_exit 255 l "$WORK/hidden.vok"
if grep -q "text.txt" "$WORK/out.log"; then fail "names listed without the password"; fi
expect_exit 3 l -pwrong "$WORK/hidden.vok"
grep -q "wrong password" "$WORK/err.log" || fail "no wrong-password message for the headers"
if grep -q "text.txt" "$WORK/out.log"; then fail "names listed with a wrong password"; fi
expect_exit 255 x -q "$WORK/hidden.vok" "$WORK/none"
[ -z "$(find "$WORK/none" -type f 2>/dev/null)" ] || fail "files extracted without the password"

# The password asked for: -p without a value reads it from standard input
# when that is not a terminal (x, t, l ask only when they need it).
got=0
printf 'secret\n' | vok x -q -p "$WORK/hidden.vok" "$WORK/asked" >/dev/null 2>&1 || got=$?
[ "$got" = 0 ] || fail "x with the password on standard input exited with $got"
diff -r "$src/tree" "$WORK/asked/tree" || fail "contents differ (password asked)"
got=0
printf 'piped\n' | vok a -q -hp "$WORK/piped.vok" "$src/tree" >/dev/null 2>"$WORK/err.log" || got=$?
[ "$got" = 0 ] || fail "a with the password on standard input exited with $got"
expect_exit 0 t -ppiped "$WORK/piped.vok"
# Data-only encryption asks once, at the first encrypted file; no answer is a stop.
(cd "$src" && vok a -q -pfiles "$WORK/files.vok" tree) || fail "vok a -p failed"
expect_exit 255 x -q "$WORK/files.vok" "$WORK/stop"
grep -q "Wrong password for" "$WORK/err.log" || fail "no message at the cancelled prompt"

# Empty passwords are refused when packing, whether typed or given.
got=0
printf '\n' | vok a -q -p "$WORK/empty.vok" "$src/tree" >/dev/null 2>"$WORK/err.log" || got=$?
[ "$got" = 2 ] || fail "an empty typed password gave $got, expected 2"
[ ! -e "$WORK/empty.vok" ] || fail "an archive was made with an empty password"
got=0
vok a -q -p "$WORK/empty2.vok" "$src/tree" </dev/null >/dev/null 2>&1 || got=$?
[ "$got" = 2 ] || fail "no password at the end of input gave $got, expected 2"
[ ! -e "$WORK/empty2.vok" ] || fail "an archive was made without a password"
# An empty -p on extraction means: ask, and an empty answer is Cancel.
got=0
printf '\n' | vok x -q -p "$WORK/files.vok" "$WORK/emptyx" >/dev/null 2>&1 || got=$?
[ "$got" = 255 ] || fail "an empty answer at the prompt gave $got, expected 255"

# A password too long for the format is refused before anything is written.
expect_exit 2 a -q "-p${p127}k" "$WORK/long.vok" "$src/tree"
[ ! -e "$WORK/long.vok" ] || fail "an archive was made with a 128-character password"

# --help tells how.
expect_exit 0 --help
grep -q -- "-hp" "$WORK/out.log" || fail "--help does not mention -hp"
if grep -qi "cannot decrypt" "$WORK/out.log"; then fail "--help still says it cannot decrypt"; fi
echo "encryption: ok"
