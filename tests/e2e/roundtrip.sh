#!/usr/bin/env bash
# Pack a varied tree, extract it elsewhere, and compare names, contents,
# modification times and read-only attributes; then list and test the archive.
. "$(dirname "$0")/lib.sh"

make_tree "$WORK/src/tree"
(cd "$WORK/src" && vok a -q "$WORK/arc.vok" tree) || fail "vok a failed"
expect_exit 0 x -q "$WORK/arc.vok" "$WORK/dest"
diff -r "$WORK/src/tree" "$WORK/dest/tree" || fail "contents differ"
diff <(describe_files "$WORK/src") <(describe_files "$WORK/dest") || fail "sizes, modes or times differ"
diff <(describe_dirs "$WORK/src") <(describe_dirs "$WORK/dest") || fail "folders differ"

expect_exit 0 t "$WORK/arc.vok"
grep -q "All OK" "$WORK/out.log" || fail "test did not say All OK"
expect_exit 0 l "$WORK/arc.vok"
grep -q "smile 😀 𝄞.txt" "$WORK/out.log" || fail "listing lacks the emoji name"
grep -q "readonly.txt" "$WORK/out.log" || fail "listing lacks readonly.txt"

# Existing files: -o- keeps them, -o+ replaces them, the prompt's Cancel stops with 255.
printf 'changed\n' >"$WORK/dest/tree/hello.txt"
expect_exit 0 x -q -o- "$WORK/arc.vok" "$WORK/dest"
grep -q changed "$WORK/dest/tree/hello.txt" || fail "-o- replaced a file"
expect_exit 0 x -q -o+ "$WORK/arc.vok" "$WORK/dest"
grep -q "hello, world" "$WORK/dest/tree/hello.txt" || fail "-o+ did not replace"
expect_exit 255 x -q "$WORK/arc.vok" "$WORK/dest"

# Options may come before or after the archive name.
expect_exit 0 x "$WORK/arc.vok" -q -o+ "$WORK/dest2"
diff -r "$WORK/src/tree" "$WORK/dest2/tree" || fail "contents differ (options after the archive)"
echo "roundtrip: ok"
