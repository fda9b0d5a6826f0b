#!/usr/bin/env bash
# Archives and destinations that try to get bytes written where they do not
# belong: names Windows treats as devices, streams or shorter names; links
# planted in the destination; a path of about 400 characters. No byte may
# land outside the destination, no planted link may be followed, no name may
# end the run, and the exit code says what happened (0 all written, 1 some
# entries renamed or refused).
. "$(dirname "$0")/lib.sh"
data="${VOK_SOURCE_DIR:?}/tests/data/hostile"
windows=false
case "$VOK_BIN" in *.exe) windows=true ;; esac

# Reserved device names with extensions, CONIN$, a ':' in a name, a folder
# with a trailing dot and a name with a trailing blank (names.vok was made by
# vok a on Linux, where all of these are ordinary names).
dest="$WORK/names"
mkdir -p "$dest"
if $windows; then
  expect_exit 1 x -q "$data/names.vok" "$dest"
  for f in _nul.txt _con.h _aux.c _com1.log '_CONIN$' a_b.txt trail_ ok.txt dir_/inner.txt; do
    [ -f "$dest/n/$f" ] || fail "Windows rules: $f was not extracted ($(ls -A "$dest/n" | tr '\n' ' '))"
  done
  grep -q "nul.txt is extracted as" "$WORK/out.log" "$WORK/err.log" || fail "the rename of nul.txt is not reported"
  [ "$(cat "$dest/n/_nul.txt")" = "content of nul.txt" ] || fail "_nul.txt holds the wrong bytes"
else
  expect_exit 0 x -q "$data/names.vok" "$dest"
  for f in nul.txt con.h aux.c com1.log 'CONIN$' a:b.txt 'trail ' ok.txt dir./inner.txt; do
    [ -f "$dest/n/$f" ] || fail "$f was not extracted as it is named ($(ls -A "$dest/n" | tr '\n' ' '))"
  done
fi
[ "$(find "$WORK" -newer "$data/names.vok" -path "$dest" -prune -o -type f -print | grep -v '\.log$' | wc -l)" = 0 ] ||
  fail "files appeared outside the destination: $(find "$WORK" -path "$dest" -prune -o -type f -print)"

# A path of about 400 characters below the destination.
long="$WORK/long-src"
part=$(printf 'd%.0s' $(seq 1 60))
deep="$part/$part/$part/$part/$part/$part"
mkdir -p "$long/$deep"
printf 'deep inside\n' >"$long/$deep/file-at-the-bottom.txt"
(cd "$long" && vok a -q "$WORK/long.vok" "$part") || fail "vok a of a 400-character path failed"
expect_exit 0 x -q "$WORK/long.vok" "$WORK/long-dest"
[ "$(cat "$WORK/long-dest/$deep/file-at-the-bottom.txt")" = "deep inside" ] || fail "the 400-character path was not extracted"

# Links planted in the destination: symbolic links on Linux; under Wine a
# Linux symbolic link to a folder shows as a reparse point, as a junction
# or a symbolic link does on Windows (one to a file shows as a plain file
# there, so that case runs on Linux only).
src="$WORK/links-src"
mkdir -p "$src/bin" "$src/etc"
printf 'program\n' >"$src/bin/x.dll"
printf 'config\n' >"$src/etc/settings.ini"
printf 'plain\n' >"$src/plain.txt"
(cd "$src" && vok a -q "$WORK/links.vok" bin etc plain.txt) || fail "vok a of the link tree failed"
outside="$WORK/outside"
mkdir -p "$outside" "$WORK/ldest"
printf 'the user file\n' >"$outside/target.txt"
ln -s "$outside" "$WORK/ldest/bin"               # a folder of the archive is a link
$windows || ln -s "$outside/target.txt" "$WORK/ldest/plain.txt"  # a file of the archive is a link
for overwrite in "" -o+; do
  expect_exit 1 x -q $overwrite "$WORK/links.vok" "$WORK/ldest"
  grep -q "a link or junction that was already in the destination" "$WORK/err.log" "$WORK/out.log" ||
    fail "no message for the planted link ($overwrite)"
  [ ! -e "$outside/x.dll" ] || fail "the planted folder link was followed ($overwrite)"
  [ "$(cat "$outside/target.txt")" = "the user file" ] || fail "the planted file link was followed ($overwrite)"
  [ "$(cat "$WORK/ldest/etc/settings.ini")" = "config" ] || fail "the entries beside the links were not extracted"
  [ -L "$WORK/ldest/bin" ] && { $windows || [ -L "$WORK/ldest/plain.txt" ]; } || fail "a planted link was replaced"
done
echo "hostile: ok"
