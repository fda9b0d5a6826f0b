#!/usr/bin/env bash
# Archives made by earlier versions of vok keep extracting to the same bytes,
# whatever the packer chooses today: a solid -m5 archive with PPM and filters
# (a text run in PPM, code through the x86 filter, a table), a -m3 archive
# with the x86 filter, and a solid one forced to PPM with a small model of
# high order, whose text holds every byte value (so the escape byte too).
# tests/data/old/SHA256SUMS has the content of every file.
. "$(dirname "$0")/lib.sh"

data="${VOK_SOURCE_DIR:?}/tests/data/old"
for archive in "$data"/*.vok; do
  name=$(basename "$archive" .vok)
  expect_exit 0 t "$archive"
  grep -q "All OK" "$WORK/out.log" || fail "$name: test did not say All OK"
  expect_exit 0 x -q "$archive" "$WORK/$name"
done
(cd "$WORK" && sha256sum --quiet -c "$data/SHA256SUMS") || fail "extracted files differ from their recorded hashes"
# Nothing beyond what the list names came out.
expected=$(wc -l <"$data/SHA256SUMS")
got=$(cd "$WORK" && find . -type f ! -name '*.log' | wc -l)
[ "$expected" -eq "$got" ] || fail "$got files extracted, $expected expected"
echo "old archives: all checks passed"
