#!/usr/bin/env bash
# The module as an installer that other programs start, under Wine on a
# virtual display: relative destinations beside the module whatever folder it
# is started from (here the system folder), a module stored under a folder
# named in characters the ANSI code page lacks (CJK under a Western locale),
# the copy with administrator rights it starts for a folder it may not write
# to, the switch that copy reads, and the programs the script starts (the
# dialog disabled while one runs, TempMode ending with the program's code).
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
SHOTS="$BUILD/sfx_installer_screens"
SETUP_TIMEOUT=60
GUI_PREFIX_NAME=installer

# C.UTF-8 is there on every Debian: Unix names in UTF-8, and to Wine the
# English (US) locale, whose ANSI code page 1252 has no CJK characters.
export LC_ALL=C.UTF-8 LANG=C.UTF-8
. "$(dirname "$0")/gui_lib.sh"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
system32="$WINEPREFIX/drive_c/windows/system32"

src="$WORK/src"
mkdir -p "$src/docs"
printf 'new text\n' >"$src/a.txt"
seq 1 500 >"$src/docs/numbers.txt"
cp "$DRIVER" "$src/record_setup.exe"
cp "$DRIVER" "$src/exit7.exe"
printf 'not a program\r\n' >"$src/bad.exe"
# scripted FOLDER NAME SCRIPT-TEXT: FOLDER/NAME.exe with that script.
scripted() {
  mkdir -p "$1"
  printf '%b' "$3" >"$WORK/$2.txt"
  (cd "$src" && vok a -q "-z$WORK/$2.txt" "$WORK/$2.vok" a.txt docs record_setup.exe exit7.exe bad.exe) >/dev/null 2>&1 ||
    { echo "skipped: vok a -z is not available"; exit 77; }
  cat "$MODULE" "$WORK/$2.vok" >"$1/$2.exe"
}
same_files() {
  cmp -s "$src/a.txt" "$1/a.txt" && cmp -s "$src/docs/numbers.txt" "$1/docs/numbers.txt" ||
    fail "$2: the files did not arrive in $1"
}

# ---- stored under a CJK folder, started from the system folder ----
acp=$(wine "$DRIVER" codepage </dev/null | tr -d '\r')
[ "$acp" = 1252 ] || fail "the ANSI code page is $acp here, not the Western 1252 this case needs"
kit="$WORK/安装包"
scripted "$kit" cjk 'Path=.\\Data\r\nSetup=record_setup.exe\r\n'
start_setup_in "$kit/cjk.exe" "$system32" /s
finish_setup 0 "a module under a CJK folder, started from the system folder"
same_files "$kit/Data" "Path=.\\Data beside a module under a CJK folder"
[ ! -e "$system32/Data" ] || fail "Path=.\\Data went into the system folder the module was started from"
wait_for_file "$kit/Data/record_setup.txt" || fail "Setup did not run in the destination beside the module"

# ---- a destination of more than 260 characters ----
# It cannot be the current directory in its plain form (unless long paths
# are enabled system-wide); the module enters it by its "\\?\" name.
deep="$WORK/$(printf 'd%.0s' $(seq 120))/$(printf 'e%.0s' $(seq 120))/$(printf 'f%.0s' $(seq 40))"
deep_path=$(winpath "$deep")
scripted "$WORK" deep "Path=${deep_path//\\/\\\\}\r\nSilent=1\r\n"
start_setup "$WORK/deep.exe" "$WORK"
finish_setup 0 "a destination of ${#deep_path} characters"
same_files "$deep" "a destination of ${#deep_path} characters"

# ---- the default destination is the module's folder ----
plain="$WORK/kit"
scripted "$plain" plain ''
start_setup_in "$plain/plain.exe" "$system32"
got=$(wine "$DRIVER" wait "$MAIN" print 101 </dev/null | tr -d '\r')
[ "$got" = "$(winpath "$plain")" ] || fail "the module in $plain proposed \"$got\""
driver wait "$MAIN" click 1 gone
finish_setup 0 "the default destination"
same_files "$plain" "the default destination"

# ---- a destination this process may not write to ----
# Wine gives every process administrator rights, and they cannot make a
# folder the Unix side refuses writable: the copy started with them fails the
# same way, with its own dialog, which shows the carried destination locked.
if [ "$(id -u)" != 0 ]; then
  locked="$WORK/locked"
  mkdir -p "$locked"
  chmod a-w "$locked"
elif [[ "$(python3 -c 'import os; os.open("/sys/voksfx-probe.tmp", os.O_CREAT | os.O_WRONLY)' 2>&1 || true)" == \
  *'Permission denied'* ]]; then
  locked=/sys
else
  locked=""
  echo "note: no folder here refuses root with 'access denied'; the relaunch case is left out"
fi
if [ -n "$locked" ]; then
  target="$(winpath "$locked")\\App"
  scripted "$WORK" locked "Path=${target//\\/\\\\}\r\n"
  # As an ordinary user would be: the module starts a copy with the rights.
  export VOKSFX_ASSUME_STANDARD_USER=1
  start_setup "$WORK/locked.exe" "$WORK"
  driver wait "$MAIN" enabled 101 click 1
  driver wait "Error" expect 65535 "$target" expect 65535 "folder is not accessible"
  shot relaunched-copy
  # The copy's dialog: the destination carried over and locked, the
  # installation started without a second press.
  driver wait "$MAIN" disabled 101 disabled 102 expect 101 "$target"
  driver wait "Error" click 1
  finish_setup 1 "the copy with administrator rights"
  unset VOKSFX_ASSUME_STANDARD_USER
  [ ! -e "$locked/App" ] || fail "something was made in $locked"
  # With the rights already there (as Wine says), nothing is started again:
  # this dialog reports it itself, its destination box still free.
  start_setup "$WORK/locked.exe" "$WORK"
  driver wait "$MAIN" click 1
  driver wait "Error" expect 65535 "folder is not accessible"
  driver wait "$MAIN" enabled 101
  driver wait "Error" click 1
  finish_setup 1 "no second copy with administrator rights"
fi

# ---- the relaunch switch on a command line ----
# Honoured only by a process with administrator rights (all of them under
# Wine), and taken off the tail the script's programs get.
carried="$WORK/carried"
scripted "$WORK" switch 'Path=.\\Proposed\r\nSetup=record_setup.exe\r\n'
driver run 0 "'$(winpath "$WORK")\\switch.exe' /s --voksfx-elevated='$(winpath "$carried")'"
same_files "$carried" "a carried destination"
[ ! -e "$WORK/Proposed" ] || fail "the carried destination was not used"
wait_for_file "$carried/record_setup.txt" || fail "Setup did not run after a carried destination"
line=$(head -n 1 "$carried/record_setup.txt" | tr -d '\r')
case "$line" in *voksfx*) fail "Setup got the relaunch switch: \"$line\"" ;; *' /s') ;;
  *) fail "Setup started as \"$line\", without the tail ' /s'" ;; esac

# ---- programs the script starts ----
# Presetup is waited for with the dialog on the screen but taking no input.
pre="$WORK/pre"
mkdir -p "$pre"
cp "$DRIVER" "$pre/record_pre.exe"
scripted "$WORK" presetup "Path=$(winpath "$pre" | sed 's/\\/\\\\/g')\r\nPresetup=record_pre.exe\r\n"
start_setup "$WORK/presetup.exe" "$WORK"
driver wait "$MAIN" click 1 gone
finish_setup 0 "Presetup in a dialog run"
grep -qx 'dialog=visible' "$pre/record_pre.txt" || fail "the start dialog was hidden during Presetup"
grep -qx 'input=disabled' "$pre/record_pre.txt" || fail "the start dialog took input during Presetup"
# A program that cannot be started is a warning: exit code 1.
scripted "$WORK" notaprogram 'Silent=1\r\nSetup=bad.exe\r\n'
start_setup "$WORK/notaprogram.exe" "$WORK/np"
finish_setup 1 "Setup of a file that is no program"
same_files "$WORK/np" "Setup of a file that is no program"
# TempMode: the run ends with the exit code of the program it unpacked.
scripted "$WORK" tempexit 'TempMode\r\nSilent=1\r\nSetup=exit7.exe\r\n'
start_setup "$WORK/tempexit.exe" "$WORK"
finish_setup 7 "TempMode with a program that ends with 7"
echo "sfx_installer: all passed"
