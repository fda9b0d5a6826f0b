#!/usr/bin/env bash
# What the self-extractor's setup script does around the extraction, under
# Wine on a virtual display: the destination from Path (relative, below
# Program Files, quoted), the destination remembered by SavePath, Presetup
# and Setup programs with the module's command tail, documents opened and
# installed, TempMode's folder (fresh and unguessable, one per run, also for
# two runs at once), destination plus entry past 260 characters, Delete (in the
# script's own destination, to the recycle bin; refused elsewhere, in a
# shell folder and in a drive's root), and shortcuts read back through the
# shell. The driver doubles as the setup program: a copy named record*.exe
# writes its command line to a file.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
# A Wine prefix of its own: the registry holds what SavePath remembered,
# which must not leak into other tests. Screenshots only when a step fails.
SHOTS="$BUILD/sfx_actions_screens"
SETUP_TIMEOUT=60
GUI_PREFIX_NAME=actions
# Wine's recycle bin is the XDG trash: ours, not the user's.
export XDG_DATA_HOME
XDG_DATA_HOME=$(mktemp -d)
. "$(dirname "$0")/gui_lib.sh"
fail_shot() { shot failed; fail "$@"; }
trap 'gui_cleanup; rm -rf "$XDG_DATA_HOME"' EXIT

# The Windows name of a folder of ours (drive Z: is the Unix root).
winpath() { printf 'Z:%s' "${1//\//\\}"; }

wine reg delete 'HKCU\Software\Tarvex SFX' /f </dev/null >/dev/null 2>&1 || true

src="$WORK/src"
mkdir -p "$src/docs/deep"
printf 'new text\n' >"$src/a.txt"
seq 1 500 >"$src/docs/deep/numbers.txt"
cp "$DRIVER" "$src/record_setup.exe"
# scripted NAME SCRIPT-TEXT [MORE FILES OF $src]: $WORK/NAME.exe with that script.
scripted() {
  printf '%b' "$2" >"$WORK/$1.txt"
  (cd "$src" && vok a -q "-z$WORK/$1.txt" "$WORK/$1.vok" a.txt docs record_setup.exe "${@:3}") >/dev/null 2>&1 ||
    { echo "skipped: vok a -z is not available"; exit 77; }
  cat "$MODULE" "$WORK/$1.vok" >"$WORK/$1.exe"
}
same_files() {
  cmp -s "$src/a.txt" "$1/a.txt" && cmp -s "$src/docs/deep/numbers.txt" "$1/docs/deep/numbers.txt" ||
    fail "$2: the files did not arrive in $1"
}
destination_box() { wine "$DRIVER" wait "$MAIN" print 101 </dev/null | tr -d '\r'; }

# ---- Path relative to the module's folder ----
scripted relative 'Path=.\\Data\r\n'
start_setup "$WORK/relative.exe" "$WORK/rel"
got=$(destination_box)
[ "$got" = "$(winpath "$WORK/rel")\\Data" ] || fail "Path=.\\Data proposed \"$got\""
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

# ---- destination plus entry past 260 characters, silently ----
# The destination itself stays below 260: it becomes the current directory,
# which Windows holds to MAX_PATH unless long paths are enabled system-wide.
long_dest="$WORK/long-$(printf 'l%.0s' $(seq 100))/$(printf 'm%.0s' $(seq 100))"
deep_entry="deep/$(printf 'e%.0s' $(seq 60))/$(printf 'f%.0s' $(seq 60))/file-at-the-bottom.txt"
mkdir -p "$src/$(dirname "$deep_entry")"
printf 'far down\n' >"$src/$deep_entry"
long_path=$(winpath "$long_dest")
scripted longdest "Path=${long_path//\\/\\\\}\r\nSilent=1\r\n" deep
start_setup "$WORK/longdest.exe" "$WORK/ld"
finish_setup 0 "destination and entry of $((${#long_path} + ${#deep_entry} + 1)) characters"
same_files "$long_dest" "a long destination"
cmp -s "$src/$deep_entry" "$long_dest/$deep_entry" ||
  fail "the entry of $((${#long_path} + ${#deep_entry} + 1)) characters did not arrive"

# ---- Presetup, Delete, Setup with the command tail, Shortcut ----
link="Numbers-$$"
dest="$WORK/act"
dest_path=$(winpath "$dest")
scripted actions "Path=${dest_path//\\/\\\\}\r\nPresetup=missing.exe\r\nPresetup=record_pre\r\nDelete=*.tmp\r\n\
Setup=record_setup.exe\r\nShortcut=D,\"docs\\\\deep\\\\numbers.txt\" -n,,Numbers list,$link\r\n\
Shortcut=P,\"record_setup.exe /x\",Tools-$$,,App\r\n"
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
[[ "$(head -n 1 "$dest/record_pre.txt" | tr -d '\r')" == *' /s' ]] || fail "Presetup got \"$(cat "$dest/record_pre.txt")\""
# The start dialog stays out of sight while Presetup runs.
grep -qx 'dialog=hidden' "$dest/record_pre.txt" || fail "the start dialog was visible during Presetup"
for gone in old.tmp cache.tmp; do [ ! -e "$dest/$gone" ] || fail "Delete=*.tmp left $gone"; done
for kept in keep.txt notes.tmp.txt record_pre.exe; do [ -e "$dest/$kept" ] || fail "Delete=*.tmp removed $kept"; done
# Into the recycle bin, where the shell can undo it.
[ -e "$XDG_DATA_HOME/Trash/files/old.tmp" ] || fail "Delete=*.tmp did not put old.tmp into the recycle bin"
# Setup is not waited for: give the program its time.
wait_for_file "$dest/record_setup.txt" || fail "Setup=record_setup.exe did not run"
line=$(head -n 1 "$dest/record_setup.txt" | tr -d '\r')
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
# CSIDL_PROGRAMS is 2: the quoted target is cut after the file that exists.
wine "$DRIVER" link 2 "Tools-$$\\App.lnk" </dev/null | tr -d '\r' >"$WORK/link.txt" ||
  fail "no shortcut Tools-$$\\App.lnk in the Programs folder"
want="target=$(winpath "$dest")\\record_setup.exe
arguments=/x
workdir=$(winpath "$dest")
description="
[ "$(cat "$WORK/link.txt")" = "$want" ] || { diff <(echo "$want") "$WORK/link.txt" >&2; fail "the Programs shortcut differs"; }

# ---- documents: a .txt opened by its program, a .inf installed ----
# The prefix is ours: .txt files open with a recorder, which notes the file.
tools="$WORK/tools"
mkdir -p "$tools"
cp "$DRIVER" "$tools/record_open.exe"
wine reg add 'HKCR\.txt' /ve /d voktext /f </dev/null >/dev/null 2>&1
wine reg add 'HKCR\voktext\shell\open\command' /ve /d "\"$(winpath "$tools/record_open.exe")\" \"%1\"" /f \
  </dev/null >/dev/null 2>&1
printf 'read me\r\n' >"$src/readme.txt"
printf '[Version]\r\nSignature="$Windows NT$"\r\n[DefaultInstall]\r\nAddReg=Vok.Reg\r\n[Vok.Reg]\r\n%s\r\n' \
  'HKCU,Software\VokInfCheck,Installed,,"yes"' >"$src/check.inf"
wine reg delete 'HKCU\Software\VokInfCheck' /f </dev/null >/dev/null 2>&1 || true
scripted documents 'Silent=1\r\nSetup=readme.txt\r\nSetup=check.inf\r\n' readme.txt check.inf
start_setup "$WORK/documents.exe" "$WORK/doc"
finish_setup 0 "Setup of documents"
wait_for_file "$tools/record_open.txt" || true
[[ "$(head -n 1 "$tools/record_open.txt" 2>/dev/null | tr -d '\r')" == *"$(winpath "$WORK/doc")\\readme.txt"* ]] ||
  fail "Setup=readme.txt was not opened by its program"
installed=""
for _ in $(seq 100); do
  installed=$(wine reg query 'HKCU\Software\VokInfCheck' /v Installed </dev/null 2>/dev/null | tr -d '\r') && break
  sleep 0.2
done
[[ "$installed" == *yes* ]] || fail "Setup=check.inf was not installed with the Install verb"

# ---- TempMode: a fresh temporary folder, removed after the run ----
wine_temp=$(winepath -u "$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')" 2>/dev/null)
[ -d "$wine_temp" ] || fail "no temporary folder in the prefix"
rm -rf "$wine_temp"/VokSFX*
# Folders of the old, guessable names, as another user could plant them.
for n in 0 1 2; do
  mkdir -p "$wine_temp/VokSFX$n"
  printf 'planted' >"$wine_temp/VokSFX$n/mine.txt"
done
rm -f "$tools/record_open.txt"
scripted temp 'TempMode=Unpack into a temporary folder?@Temporary\r\nSetup=readme.txt\r\n' readme.txt
start_setup "$WORK/temp.exe" "$WORK/tmp-yes"
driver wait Temporary click 6 gone
finish_setup 0 "TempMode answered Yes"
opened=$(head -n 1 "$tools/record_open.txt" 2>/dev/null | tr -d '\r')
[[ "$opened" =~ \\(VokSFX[0-9a-f]{16})\\readme.txt ]] ||
  fail "TempMode: readme.txt was not opened from a VokSFX<16 hex digits> folder ($opened)"
[ ! -e "$wine_temp/${BASH_REMATCH[1]}" ] || fail "TempMode left ${BASH_REMATCH[1]} behind"
for n in 0 1 2; do
  [ "$(ls -A "$wine_temp/VokSFX$n")" = mine.txt ] || fail "TempMode used or touched the existing VokSFX$n"
done

# Two silent runs at once: two folders, both removed. The setup program, a
# batch file, notes the folder it runs in, each run in a file named after
# that folder (two appends to one file at the same moment may lose one).
mkdir -p "$WORK/tempdirs"
printf '@for %%%%I in ("%%CD%%") do @echo %%CD%%>"%s\\%%%%~nxI.txt"\r\n' "$(winpath "$WORK/tempdirs")" >"$src/note.cmd"
scripted tempboth 'TempMode\r\nSilent=1\r\nSetup=note.cmd\r\n' note.cmd
rm -f "$WORK/tempdirs"/*
start_setup "$WORK/tempboth.exe" "$WORK/both1"
first=$SETUP_PID
start_setup "$WORK/tempboth.exe" "$WORK/both2"
SETUP_PID=$first finish_setup 0 "the first of two TempMode runs at once"
finish_setup 0 "the second of two TempMode runs at once"
mapfile -t used < <(cat "$WORK/tempdirs"/*.txt 2>/dev/null | tr -d '\r' | grep -o 'VokSFX[0-9a-f]\{16\}$' | sort -u)
[ "${#used[@]}" = 2 ] || fail "two TempMode runs at once did not use two folders: $(cat "$WORK/tempdirs"/*.txt 2>/dev/null)"
for name in "${used[@]}"; do [ ! -e "$wine_temp/$name" ] || fail "a TempMode run left $name behind"; done

# Answered No: nothing is unpacked and nothing removed, not even a folder of
# the user's that happens to carry the prefix and is the current one.
mkdir -p "$WORK/VokSFXmine"
printf 'mine' >"$WORK/VokSFXmine/own.txt"
start_setup "$WORK/temp.exe" "$WORK/VokSFXmine"
driver wait Temporary click 7 gone
finish_setup 255 "TempMode answered No"
[ -f "$WORK/VokSFXmine/own.txt" ] || fail "TempMode answered No removed the folder it started in"
[ -z "$(find "$wine_temp" -maxdepth 1 -name 'VokSFX????????????????')" ] ||
  fail "TempMode answered No left a temporary folder"

# ---- Delete where it must not act ----
# A folder the script did not name (the start folder, no Path): untouched.
scripted nopath 'Silent=1\r\nDelete=*.tmp\r\n'
mkdir -p "$WORK/mine"
printf 'x' >"$WORK/mine/precious.tmp"
start_setup "$WORK/nopath.exe" "$WORK/mine"
finish_setup 0 "Delete in a folder the script did not name"
same_files "$WORK/mine" "Delete in a folder the script did not name"
[ -f "$WORK/mine/precious.tmp" ] || fail "Delete=*.tmp acted in a folder the script's Path did not name"

# A shell folder, even when the script's Path names it: the public
# documents, which live inside the prefix.
documents=$(wine cmd /c echo %PUBLIC%\\Documents </dev/null 2>/dev/null | tr -d '\r')
docs_unix=$(winepath -u "$documents" 2>/dev/null)
[ -d "$docs_unix" ] || fail "no public documents folder in the prefix ($documents)"
probe="vok-known-folder-$$.tmp"
printf 'x' >"$docs_unix/$probe"
scripted knowndelete "Path=${documents//\\/\\\\}\r\nSilent=1\r\nDelete=$probe\r\n"
start_setup "$WORK/knowndelete.exe" "$WORK/knownrun"
finish_setup 0 "Delete in the public documents folder"
kept=0
[ -f "$docs_unix/$probe" ] && kept=1
rm -rf "${docs_unix:?}/$probe" "${docs_unix:?}/a.txt" "${docs_unix:?}/docs" "${docs_unix:?}/record_setup.exe"
[ "$kept" = 1 ] || fail "Delete=$probe acted in the public documents folder ($documents)"

# The root of a drive, even when the script's Path names it.
root="$WORK/root"
mkdir -p "$root/cache.tmp/inner"
printf 'x' >"$root/old.log"
printf 'x' >"$root/cache.tmp/inner/deep.txt"
ln -sfn "$root" "$WINEPREFIX/dosdevices/r:"
scripted rootdelete 'Path=R:\\\r\nSilent=1\r\nDelete=*.log\r\nDelete=*.tmp\r\n'
start_setup "$WORK/rootdelete.exe" "$WORK/rootrun"
finish_setup 0 "Delete in a root folder"
rm -f "$WINEPREFIX/dosdevices/r:"
same_files "$root" "Delete in a root folder"
[ -f "$root/old.log" ] || fail "Delete=*.log acted in R:\\"
[ -f "$root/cache.tmp/inner/deep.txt" ] || fail "Delete=*.tmp removed a folder by wildcard from R:\\"

echo "sfx actions: all passed"
