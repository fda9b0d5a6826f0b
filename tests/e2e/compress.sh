#!/usr/bin/env bash
# Pack files of different kinds at several levels, extract and compare; check
# that text shrinks, that random data is stored, and what the listing says.
. "$(dirname "$0")/lib.sh"

t="$WORK/src/data"
mkdir -p "$t/sub"
seq 1 100000 >"$t/numbers.txt"
head -c 100000 < <(yes "the same line, again and again") >"$t/sub/lines.txt"
head -c 65536 /dev/urandom >"$t/random.bin"
head -c 1048576 /dev/urandom >"$WORK/r"
head -c 1048576 /dev/urandom >"$WORK/q"
# Random megabytes repeated at once, and again after more than the 4 MiB
# window, with text between.
cat "$WORK/r" "$WORK/r" "$WORK/q" "$WORK/q" "$WORK/q" "$t/numbers.txt" "$WORK/q" "$WORK/r" >"$t/sub/mixed.bin"
printf 'x' >"$t/one.txt"
# A real x86-64 program: the tool under test itself.
cp "$VOK_BIN" "$t/sub/program.bin"
: >"$t/empty.txt"

size_of() { wc -c <"$1" | tr -d ' '; }
stored=""
for m in -m0 "-s -m1" -s "-s -m5" -m1 "" -m5; do
  rm -rf "$WORK/dest" "$WORK/arc.vok"
  (cd "$WORK/src" && vok a -q $m "$WORK/arc.vok" data) || fail "vok a $m failed"
  expect_exit 0 x -q "$WORK/arc.vok" "$WORK/dest"
  diff -r "$t" "$WORK/dest/data" || fail "contents differ after $m"
  expect_exit 0 t "$WORK/arc.vok"
  grep -q "All OK" "$WORK/out.log" || fail "test after $m did not say All OK"
  size=$(size_of "$WORK/arc.vok")
  case "$m" in
    -m0) stored=$size ;;
    *) [ "$size" -lt $((stored / 2)) ] || fail "$m: archive of $size bytes, stored $stored" ;;
  esac
  case "$m" in
    -s*)
      # One stream: the files after the first of it are marked solid.
      expect_exit 0 l "$WORK/arc.vok"
      grep -q "(solid)" "$WORK/out.log" || fail "$m: the archive is not listed as solid"
      grep -E " m[1-5] +S " "$WORK/out.log" >/dev/null || fail "$m: no file is listed as solid"
      ;;
  esac
done

# The last archive (-m5): text packed with method 5, random bytes stored.
expect_exit 0 l "$WORK/arc.vok"
grep -E " m5 .*numbers\.txt" "$WORK/out.log" >/dev/null || fail "numbers.txt is not listed with m5"
grep -E " m0 .*random\.bin" "$WORK/out.log" >/dev/null || fail "random.bin is not listed as stored"

# 2,000 small files, solid and not: every one comes back, and the solid
# archive is much the smaller.
many="$WORK/many/files"
mkdir -p "$many"
for i in $(seq 1 2000); do
  printf 'file %d of the many small files\nline two of file %d: %d\n' "$i" "$i" $((i * i)) >"$many/f$i.txt"
  [ $((i % 7)) -eq 0 ] && seq "$i" $((i + i % 300)) >>"$many/f$i.txt"
done
rm -f "$WORK/many.vok" "$WORK/many-solid.vok"
(cd "$WORK/many" && vok a -q "$WORK/many.vok" files && vok a -q -s "$WORK/many-solid.vok" files) || fail "vok a of many files failed"
rm -rf "$WORK/dest"
expect_exit 0 x -q "$WORK/many-solid.vok" "$WORK/dest"
diff -r "$many" "$WORK/dest/files" || fail "many small files differ after a solid archive"
plain=$(size_of "$WORK/many.vok")
solid=$(size_of "$WORK/many-solid.vok")
[ "$solid" -lt $((plain * 3 / 4)) ] || fail "solid archive of $solid bytes, $plain without -s"
# Solid order: a folder's files by type, then name, without regard to case;
# a large file much like an earlier one right after it; then the folders.
o="$WORK/order/o"
mkdir -p "$o/sub"
head -c 100000 /dev/urandom >"$o/A.dll"
head -c 100000 /dev/urandom >"$o/m.dll"
{ head -c 50000 "$o/A.dll"; printf 'a small change'; tail -c +50001 "$o/A.dll"; } >"$o/z.dll"
echo text >"$o/b.txt"
echo readme >"$o/README"
echo below >"$o/sub/x.txt"
rm -f "$WORK/order.vok"
(cd "$WORK/order" && vok a -q -s "$WORK/order.vok" o) || fail "vok a -s of the order folder failed"
expect_exit 0 l "$WORK/order.vok"
# vok.exe lists names with backslashes, and ends its lines with CR LF.
listed=$(tr -d '\r' <"$WORK/out.log" | awk '$NF ~ /^o/ {printf "%s ", $NF}' | tr '\\' '/')
[ "$listed" = "o/README o/A.dll o/z.dll o/m.dll o/b.txt o/sub/x.txt o/sub o " ] || fail "solid order: $listed"
[ "$(size_of "$WORK/order.vok")" -lt 250000 ] || fail "the near copy did not pack against its original"

echo "compress: ok"
