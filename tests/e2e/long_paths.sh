#!/usr/bin/env bash
# Paths past the 260 characters of the plain Windows form: an archive whose
# entries, below the destination, make paths of about 400 characters packs,
# extracts (into an absolute, a relative and a ".." destination), tests and
# replaces its files. On Linux the same runs as a plain round trip.
. "$(dirname "$0")/lib.sh"

part=$(printf 'p%.0s' $(seq 60))
deep="tree/$part-1/$part-2/$part-3/$part-4/$part-5"
mkdir -p "$WORK/src/$deep/inner"
printf 'far down\n' >"$WORK/src/$deep/file-with-a-rather-long-name-at-the-bottom.txt"
seq 1 20000 >"$WORK/src/$deep/inner/numbers.txt"
(cd "$WORK/src" && vok a -q "$WORK/long.vok" tree) || fail "vok a of a deep tree failed"

# The destination and the entry together: well past 260.
dest="$WORK/dest-$(printf 'd%.0s' $(seq 40))"
longest=$(cd "$WORK/src" && find tree -type f | awk '{ print length }' | sort -n | tail -n 1)
[ $((${#dest} + 1 + longest)) -ge 380 ] || fail "the test paths are only $((${#dest} + 1 + longest)) characters"

expect_exit 0 x -q "$WORK/long.vok" "$dest"
diff -r "$WORK/src/tree" "$dest/tree" || fail "deep files differ after extraction"
expect_exit 0 t "$WORK/long.vok"
grep -q "All OK" "$WORK/out.log" || fail "test of the deep archive did not say All OK"
# Existing deep files are found and replaced.
printf 'changed\n' >"$dest/$deep/inner/numbers.txt"
expect_exit 0 x -q -o+ "$WORK/long.vok" "$dest"
cmp -s "$WORK/src/$deep/inner/numbers.txt" "$dest/$deep/inner/numbers.txt" || fail "-o+ did not replace a deep file"

# Relative destinations are made absolute first, ".." resolved.
mkdir -p "$WORK/run/side"
(cd "$WORK/run" && vok x -q "$WORK/long.vok" "side/../rel-$(printf 'r%.0s' $(seq 40))") >/dev/null 2>&1 ||
  fail "extraction to a relative destination with .. failed"
diff -r "$WORK/src/tree" "$WORK/run/rel-$(printf 'r%.0s' $(seq 40))/tree" || fail "deep files differ (relative destination)"
[ ! -e "$WORK/run/side/rel-$(printf 'r%.0s' $(seq 40))" ] || fail "the .. of the destination was taken as a name"
echo "long paths: ok"
