#!/usr/bin/env bash
# What the self-extractor's setup script does around the extraction, under
# Wine on a virtual display: the destination from Path (relative, below
# Program Files, quoted), the destination remembered by SavePath, Presetup
# and Setup programs with the module's command tail, Delete, and a desktop
# shortcut read back through the shell. The driver doubles as the setup
# program: a copy named record*.exe writes its command line to a file.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
# A Wine prefix of its own: the registry holds what SavePath remembered,
# which must not leak into other tests. Screenshots only when a step fails.
SHOTS="$BUILD/sfx_actions_screens"
SETUP_TIMEOUT=60
GUI_PREFIX_NAME=actions
. "$(dirname "$0")/gui_lib.sh"
fail_shot() { shot failed; fail "$@"; }

# The Windows name of a folder of ours (drive Z: is the Unix root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

wine reg delete 'HKCU\Software\Tarvex SFX' /f </dev/null >/dev/null 2>&1 || true

src="$WORK/src"
mkdir -p "$src/docs/deep"
printf 'new text\n' >"$src/a.txt"
seq 1 500 >"$src/docs/deep/numbers.txt"
cp "$DRIVER" "$src/record_setup.exe"
# scripted NAME SCRIPT-TEXT: $WORK/NAME.exe with that script.
scripted() {
  printf '%b' "$2" >"$WORK/$1.txt"
  (cd "$src" && vok a -q "-z$WORK/$1.txt" "$WORK/$1.vok" a.txt docs record_setup.exe) >/dev/null 2>&1 ||
    { echo "skipped: vok a -z is not available"; exit 77; }
  cat "$MODULE" "$WORK/$1.vok" >"$WORK/$1.exe"
}
same_files() {
  cmp -s "$src/a.txt" "$1/a.txt" && cmp -s "$src/docs/deep/numbers.txt" "$1/docs/deep/numbers.txt" ||
    fail "$2: the files did not arrive in $1"
}
destination_box() { wine "$DRIVER" wait "$MAIN" print 101 </dev/null | tr -d '\r'; }

# ---- Path relative to the folder the module starts in ----
scripted relative 'Path=.\\Data\r\n'
start_setup "$WORK/relative.exe" "$WORK/rel"
got=$(destination_box)
[ "$got" = "Data" ] || fail "Path=.\\Data proposed \"$got\""
driver wait "$MAIN" click 1 gone
finish_setup 0 "Path=.\\Data"
same_files "$WORK/rel/Data" "Path=.\\Data"

# ---- Path below Program Files, remembered by SavePath ----
scripted saved 'SavePath\r\nPath=App\r\n'
start_setup "$WORK/saved.exe" "$WORK/run1"
got=$(destination_box)
[ "$got" = 'C:\Program Files\App' ] || fail "Path=App proposed \"$got\""
chosen="$(winpath "$WORK/chosen")"
driver wait "$MAIN" settext 101 "$chosen" click 1 gone
finish_setup 0 "SavePath, first run"
same_files "$WORK/chosen" "SavePath, first run"
saved=$(wine reg query 'HKCU\Software\Tarvex SFX' </dev/null 2>/dev/null | tr -d '\r') || true
[[ "$saved" == *'C%%Program Files%App'*REG_SZ*"$chosen"* ]] ||
  fail "SavePath stored no value for C:\\Program Files\\App"
start_setup "$WORK/saved.exe" "$WORK/run2"
got=$(destination_box)
[ "$got" = "$chosen" ] || fail "SavePath: the second run proposed \"$got\", not \"$chosen\""
driver wait "$MAIN" click 2 gone
finish_setup 255 "SavePath, second run cancelled"

# ---- a quoted absolute Path, silently ----
# scripted reads escapes: its backslashes are doubled.
quoted_path=$(winpath "$WORK/My App")
scripted quoted "Path=\"${quoted_path//\\/\\\\}\"\r\nSilent=1\r\n"
start_setup "$WORK/quoted.exe" "$WORK/q"
finish_setup 0 "quoted Path"
same_files "$WORK/My App" "quoted Path"

# ---- Presetup, Delete, Setup with the command tail, Shortcut ----
link="Numbers-$$"
scripted actions "Presetup=missing.exe\r\nPresetup=record_pre\r\nDelete=*.tmp\r\nSetup=record_setup.exe\r\n\
Shortcut=D,\"docs\\\\deep\\\\numbers.txt\" -n,,Numbers list,$link\r\n"
dest="$WORK/act"
mkdir -p "$dest/cache.tmp/inner"
cp "$DRIVER" "$dest/record_pre.exe"
printf 'x' >"$dest/old.tmp"
printf 'x' >"$dest/cache.tmp/inner/deep.tmp"
printf 'keep' >"$dest/keep.txt"
printf 'keep' >"$dest/notes.tmp.txt"
start_setup "$WORK/actions.exe" "$dest" /s
finish_setup 0 "Presetup, Delete, Setup and Shortcut"
same_files "$dest" "the actions run"
# Presetup is waited for: its file is there before the module ends.
[ -f "$dest/record_pre.txt" ] || fail "Presetup=record_pre did not run, or was not waited for"
[[ "$(tr -d '\r' <"$dest/record_pre.txt")" == *' /s' ]] || fail "Presetup got \"$(cat "$dest/record_pre.txt")\""
for gone in old.tmp cache.tmp; do [ ! -e "$dest/$gone" ] || fail "Delete=*.tmp left $gone"; done
for kept in keep.txt notes.tmp.txt record_pre.exe; do [ -e "$dest/$kept" ] || fail "Delete=*.tmp removed $kept"; done
# Setup is not waited for: give the program its time.
for _ in $(seq 100); do [ -s "$dest/record_setup.txt" ] && break; sleep 0.2; done
[ -s "$dest/record_setup.txt" ] || fail "Setup=record_setup.exe did not run"
line=$(tr -d '\r' <"$dest/record_setup.txt")
case "$line" in *record_setup.exe*' /s') ;; *) fail "Setup started as \"$line\", without the tail ' /s'" ;; esac
# CSIDL_DESKTOPDIRECTORY is 16; the driver removes the link after reading it.
# The arguments are handed over as written, " -n"; the shell may keep or trim the blank.
wine "$DRIVER" link 16 "$link.lnk" </dev/null | tr -d '\r' | sed 's/^arguments= */arguments=/' >"$WORK/link.txt" ||
  fail "no desktop shortcut $link.lnk"
want="target=$(winpath "$dest")\\docs\\deep\\numbers.txt
arguments=-n
workdir=$(winpath "$dest")\\docs\\deep
description=Numbers list"
[ "$(cat "$WORK/link.txt")" = "$want" ] || { diff <(echo "$want") "$WORK/link.txt" >&2; fail "the shortcut differs"; }

echo "sfx actions: all passed"
