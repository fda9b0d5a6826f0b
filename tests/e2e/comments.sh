#!/usr/bin/env bash
# Archive comments: vok a -z with ASCII, non-ASCII (stored as UTF-16) and long
# compressible scripts, shown by vok l and not in the way of x and t; a
# comment under -hp needs the password; vok c replaces, adds and removes a
# comment and the archive still tests clean; bad comment files are refused
# before anything is written. And -os / -ow, the other service blocks.
. "$(dirname "$0")/lib.sh"

src="$WORK/src"
mkdir -p "$src/data"
printf 'hello\n' >"$src/data/hello.txt"
seq 1 20000 >"$src/data/numbers.txt"
# Packed from inside src, so that the archived names start with data/.
cd "$src"

c="$WORK/comments"
mkdir -p "$c"
printf 'Title=Plain setup\r\nPath=C:\\Program Files\\Plain\r\nSilent=1\r\n' >"$c/ascii.txt"
printf 'Title=Grüße aus Köln\nText=Εγκατάσταση 安装\n' >"$c/utf8.txt"
printf '\xef\xbb\xbfTitle=BOM dropped\n' >"$c/bom.txt"
# UTF-16LE with its BOM: "Title=Ωmega"
printf '\xff\xfeT\0i\0t\0l\0e\0=\0\xa9\x03m\0e\0g\0a\0\n\0' >"$c/utf16.txt"
seq 1 4000 | sed 's/^/Text=line number /' >"$c/long.txt"
: >"$c/empty.txt"

# What vok l shows between "Comment:" and the listing's header.
# Line ends are compared without their carriage returns.
shown_comment() {
  tr -d '\r' <"$WORK/out.log" | sed -n '/^Comment:$/,/^        Size/p' | sed '1d;$d' | sed '$d'
}
# The file as UTF-8 without BOM, line ends as they are.
as_utf8() {
  case "$(head -c 2 "$1" | od -An -tx1 | tr -d ' ')" in
    fffe) tail -c +3 "$1" | iconv -f UTF-16LE -t UTF-8 ;;
    *) sed '1s/^\xef\xbb\xbf//' "$1" ;;
  esac | tr -d '\r'
}

# file | options | expect the text in the archive as it is (plain ASCII)
while IFS='|' read -r file opts plain; do
  what="$file $opts"
  arc="$WORK/${file%.txt}$opts.vok"
  rm -rf "$arc" "$WORK/dest"
  # shellcheck disable=SC2086
  expect_exit 0 a -q $opts "-z$c/$file" "$arc" data
  expect_exit 0 l "$arc"
  grep -q "(with comment)" "$WORK/out.log" || fail "$what: no comment announced"
  diff <(shown_comment) <(as_utf8 "$c/$file") || fail "$what: the comment shown differs"
  if [ "$plain" = yes ]; then
    grep -qaF "Path=C:\\Program Files\\Plain" "$arc" || fail "$what: ASCII was not stored as it is"
  fi
  expect_exit 0 x -q "$arc" "$WORK/dest"
  diff -r "$src/data" "$WORK/dest/data" || fail "$what: contents differ"
  expect_exit 0 t "$arc"
done <<'EOF2'
ascii.txt|-m0|yes
ascii.txt|-m3|no
utf8.txt|-m3|no
bom.txt|-m1|no
utf16.txt|-m0|no
long.txt|-m5|no
long.txt|-m0|no
EOF2

# A comment that is not ASCII is stored as UTF-16: its UTF-8 bytes are not in
# a stored archive, its UTF-16 bytes are.
grep -qaF "Grüße" "$WORK/utf8-m3.vok" && fail "UTF-8 text stored narrow"
expect_exit 0 a -q -m0 "-z$c/utf8.txt" "$WORK/stored16.vok" data
LC_ALL=C grep -qaP 'G\x00r\x00\xfc\x00\xdf\x00e\x00' "$WORK/stored16.vok" || fail "the comment is not stored as UTF-16"
# A long compressible comment is packed.
long_size=$(wc -c <"$c/long.txt")
[ "$(wc -c <"$WORK/long-m5.vok")" -lt $((long_size / 2)) ] || fail "the long comment was not compressed"

# Encrypted headers: the comment is encrypted too; without the password vok l
# asks for it (and stops at the end of input); with it the comment shows.
expect_exit 0 a -q -m0 -hpsecret "-z$c/ascii.txt" "$WORK/hp.vok" data
grep -qaF "Plain setup" "$WORK/hp.vok" && fail "-hp: the comment stands in plain sight"
expect_exit 255 l "$WORK/hp.vok"
grep -q "Plain setup" "$WORK/out.log" && fail "-hp: the comment was shown without the password"
expect_exit 0 l -psecret "$WORK/hp.vok"
grep -q "Title=Plain setup" "$WORK/out.log" || fail "-hp: the comment is not shown with the password"
# Data encryption alone leaves the comment readable.
expect_exit 0 a -q -m0 -psecret "-z$c/ascii.txt" "$WORK/p.vok" data
expect_exit 0 l "$WORK/p.vok"
grep -q "Title=Plain setup" "$WORK/out.log" || fail "-p: the comment is not shown"

# vok c: add, replace, remove.
expect_exit 0 a -q "$WORK/c.vok" data
expect_exit 0 l "$WORK/c.vok"
grep -q "with comment" "$WORK/out.log" && fail "c: a comment before one was added"
expect_exit 0 c "$WORK/c.vok" "-z$c/utf8.txt"
grep -q "Comment added" "$WORK/out.log" || fail "c: not reported as added"
expect_exit 0 l "$WORK/c.vok"
diff <(shown_comment) <(as_utf8 "$c/utf8.txt") || fail "c: the added comment differs"
expect_exit 0 c "$WORK/c.vok" "-z$c/ascii.txt"
grep -q "Comment replaced" "$WORK/out.log" || fail "c: not reported as replaced"
expect_exit 0 l "$WORK/c.vok"
diff <(shown_comment) <(as_utf8 "$c/ascii.txt") || fail "c: the replaced comment differs"
[ "$(grep -c '^Comment:' "$WORK/out.log")" = 1 ] || fail "c: more than one comment"
expect_exit 0 t "$WORK/c.vok"
expect_exit 0 c "$WORK/c.vok" "-z$c/empty.txt"
grep -q "Comment removed" "$WORK/out.log" || fail "c: not reported as removed"
expect_exit 0 l "$WORK/c.vok"
grep -q "with comment" "$WORK/out.log" && fail "c: the comment is still there"
rm -rf "$WORK/dest"
expect_exit 0 x -q "$WORK/c.vok" "$WORK/dest"
diff -r "$src/data" "$WORK/dest/data" || fail "c: contents differ after the rewrites"
ls "$WORK" | grep -q tmp && fail "c: a temporary file was left behind"

# vok c on a solid archive and on an archive with encrypted headers.
expect_exit 0 a -q -s "-z$c/ascii.txt" "$WORK/solid.vok" data
expect_exit 0 c "$WORK/solid.vok" "-z$c/long.txt"
expect_exit 0 t "$WORK/solid.vok"
cp "$WORK/hp.vok" "$WORK/hp-before.vok"
expect_exit 2 c "$WORK/hp.vok" "-z$c/utf8.txt"
grep -q "encrypted" "$WORK/err.log" || fail "c -hp: no word of the encrypted headers"
expect_exit 3 c "$WORK/hp.vok" "-z$c/utf8.txt" -pwrong
cmp "$WORK/hp.vok" "$WORK/hp-before.vok" || fail "c -hp: a refused rewrite changed the archive"
expect_exit 0 c "$WORK/hp.vok" "-z$c/utf8.txt" -psecret
grep -qaF "Grüße" "$WORK/hp.vok" && fail "c -hp: the new comment stands in plain sight"
expect_exit 0 l -psecret "$WORK/hp.vok"
diff <(shown_comment) <(as_utf8 "$c/utf8.txt") || fail "c -hp: the new comment differs"
expect_exit 0 t -psecret "$WORK/hp.vok"
ls "$WORK" | grep -q tmp && fail "c: a temporary file was left behind"

# Volumes: only the first carries the comment, and c rewrites only it.
head -c 200000 /dev/urandom >"$WORK/big.bin"
(cd "$WORK" && vok a -q -v64k "-z$c/utf8.txt" "$WORK/vol.vok" big.bin) || fail "vok a -v -z failed"
expect_exit 0 l "$WORK/vol.part1.vok"
diff <(shown_comment) <(as_utf8 "$c/utf8.txt") || fail "volumes: the comment differs"
LC_ALL=C grep -qaP 'G\x00r\x00\xfc' "$WORK/vol.part2.vok" && fail "volumes: the comment is in the second volume"
# A comment that does not fit into a volume is refused, and nothing is left.
head -c 90000 /dev/urandom | base64 >"$c/wide.txt"
expect_exit 5 a -q -m0 -v64k "-z$c/wide.txt" "$WORK/toobig.vok" data
grep -q "does not fit" "$WORK/err.log" || fail "-v: no word that the comment does not fit"
ls "$WORK" | grep -q toobig && fail "-v: a refused archive was left behind"
cp "$WORK/vol.part2.vok" "$WORK/part2-before"
expect_exit 0 c "$WORK/vol.part1.vok" "-z$c/ascii.txt"
cmp "$WORK/vol.part2.vok" "$WORK/part2-before" || fail "volumes: c changed the second volume"
expect_exit 0 t "$WORK/vol.part1.vok"

# Comment files that cannot be used: nothing is written.
printf 'Gr\xfc\xdf\n' >"$c/latin1.txt"
printf '\xff\xfeabc' >"$c/odd16.txt"
head -c 262145 /dev/zero | tr '\0' 'a' >"$c/huge.txt"
for bad in missing.txt latin1.txt odd16.txt huge.txt; do
  expect_exit 2 a -q "-z$c/$bad" "$WORK/bad.vok" data
  grep -q "comment file" "$WORK/err.log" || fail "-z $bad: no clear message"
  [ ! -e "$WORK/bad.vok" ] || fail "-z $bad: an archive was left behind"
  cp "$WORK/p.vok" "$WORK/keep.vok"
  expect_exit 2 c "$WORK/keep.vok" "-z$c/$bad"
  cmp "$WORK/keep.vok" "$WORK/p.vok" || fail "c -z $bad: the archive changed"
done
grep -q "256 KiB" "$WORK/err.log" || fail "the size limit is not named"
expect_exit 2 c "$WORK/p.vok"
expect_exit 2 x "-z$c/ascii.txt" "$WORK/p.vok"

# The other service blocks the packer writes: -ow stores each file's security
# descriptor after its entry (Windows; Wine's files have descriptors too, no
# named streams), and elsewhere -os and -ow are ignored with a note.
rm -rf "$WORK/dest"
expect_exit 0 a -q -os -ow "$WORK/meta.vok" data
case "$VOK_BIN" in
  *.exe)
    [ "$(grep -ac ACL "$WORK/meta.vok")" -ge 1 ] || fail "-ow: no security descriptor block"
    ;;
  *)
    grep -q "ignored" "$WORK/err.log" || fail "-os -ow: no note that they are ignored"
    grep -qa ACL "$WORK/meta.vok" && fail "-ow: a descriptor block where the system has none"
    ;;
esac
expect_exit 0 x -q "$WORK/meta.vok" "$WORK/dest"
diff -r "$src/data" "$WORK/dest/data" || fail "-os -ow: contents differ"
expect_exit 0 t "$WORK/meta.vok"

echo "comments: all passed"
