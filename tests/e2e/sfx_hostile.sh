#!/usr/bin/env bash
# The self-extractor module under Wine with archives and folders that try to
# get bytes written where they do not belong: names Windows reserves
# (renamed, reported, the run goes on) and a folder link planted where the
# installer extracts (not followed), and an existing destination that any
# user may change. Silent runs: the warnings bring up the error box and the
# log, which the Windows-side helper closes.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
SHOTS="$BUILD/sfx_screens"
SETUP_TIMEOUT=120
GUI_PREFIX_NAME=hostile
. "$(dirname "$0")/gui_lib.sh"
data="${VOK_SOURCE_DIR:?}/tests/data/hostile"
glue() { cat "$MODULE" "$1" >"$2"; }

# Reserved device names, a ':' in a name, a trailing dot and a trailing blank.
glue "$data/names.vok" "$WORK/names.exe"
start_setup "$WORK/names.exe" "$WORK/names" -s
driver wait "Error" click 1
driver wait "$MAIN" expect 103 "is extracted as"
shot "hostile-names-log"
driver wait "$MAIN" click 1 gone
finish_setup 1 "reserved names, silent"
for f in _nul.txt _con.h _aux.c _com1.log '_CONIN$' a_b.txt trail_ ok.txt dir_/inner.txt; do
  [ -f "$WORK/names/n/$f" ] || fail "reserved names: $f was not installed ($(ls -A "$WORK/names/n" | tr '\n' ' '))"
done

# A folder link planted where the installer extracts.
src="$WORK/src"
mkdir -p "$src/bin" "$src/etc" "$WORK/outside" "$WORK/planted"
printf 'program\n' >"$src/bin/x.dll"
printf 'config\n' >"$src/etc/settings.ini"
(cd "$src" && vok a -q "$WORK/links.vok" bin etc) || fail "vok a of the link tree failed"
glue "$WORK/links.vok" "$WORK/links.exe"
ln -s "$WORK/outside" "$WORK/planted/bin"
start_setup "$WORK/links.exe" "$WORK/planted" -s
driver wait "Error" click 1
driver wait "$MAIN" expect 103 "already in the destination" click 1 gone
finish_setup 1 "planted link, silent"
[ -z "$(ls -A "$WORK/outside")" ] || fail "planted link: the installer wrote through it: $(ls -A "$WORK/outside")"
[ "$(cat "$WORK/planted/etc/settings.ini")" = config ] || fail "planted link: the other files were not installed"
# A destination that was already there and that every user may change (Wine
# runs every program with administrator rights and shows a folder's mode
# bits as its access list): refused in a silent run, asked about otherwise.
mkdir -p "$WORK/shared" "$WORK/shared2"
chmod 777 "$WORK/shared" "$WORK/shared2"
start_setup "$WORK/links.exe" "$WORK/shared" -s
driver wait "Error" expect 65535 "users other than administrators" click 1
driver wait "$MAIN" click 1 gone
finish_setup 9 "shared destination, silent"
[ -z "$(ls -A "$WORK/shared")" ] || fail "shared destination, silent: files were installed: $(ls -A "$WORK/shared")"
start_setup "$WORK/links.exe" "$WORK/shared2"
driver wait "$MAIN" click 1 wait "Warning" expect 65535 "Install there anyway" click 7
shot "hostile-shared-destination"
driver wait "$MAIN" click 2 gone
finish_setup 255 "shared destination, answered No"
[ -z "$(ls -A "$WORK/shared2")" ] || fail "shared destination, No: files were installed: $(ls -A "$WORK/shared2")"
echo "sfx_hostile: ok"
