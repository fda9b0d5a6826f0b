#!/usr/bin/env bash
# The self-extractor module under Wine on a virtual display: an archive glued
# to voksfx.exe, run silently and through its dialogs, which a Windows-side
# helper (sfx_driver.exe) reads and presses as a person would; and a signed
# installer (a test certificate, osslsigncode). Screenshots of every dialog
# go to $VOK_BUILD_DIR/sfx_screens.
# VOK_SFX_MODULE=PATH tests another build of the module (the 32-bit one);
# VOK_SFX_CASES=basic keeps to the module check, the silent runs, the start
# dialog and the password prompt: what differs between builds of the same
# code shows there, in the Windows calls at start-up, in the dialog and
# window procedures and in the extraction.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
CASES=${VOK_SFX_CASES:-all}
other=${VOK_SFX_MODULE:+-$(basename "${VOK_SFX_MODULE}" .exe)}
SHOTS="$BUILD/sfx_screens$other"
SETUP_TIMEOUT=180
GUI_PREFIX_NAME=gui$other
. "$(dirname "$0")/gui_lib.sh"

# ---- the build's check of the linked module ----
# A module holding the archive signature or the translation marker would
# shadow the real ones appended after it; one past the limit is refused too.
# The hex search must only match at whole bytes.
python3 - "$WORK" <<'PY'
import sys
work = sys.argv[1]
signature = b"Vok!\x1a\x07\x00"
marker = b"**" + b"*messages**"
cases = {
    "signature": b"MZ" + bytes(101) + signature + bytes(50),
    "marker": b"MZ" + bytes(7) + marker,
    "half-byte": b"MZ\x05\x66\xf6\xb2\x11\xa0\x70\x00",  # the signature's hex digits, shifted by one
    "big": b"MZ" + bytes(4000),
}
for name, data in cases.items():
    open("%s/check-%s.bin" % (work, name), "wb").write(data)
PY
check_module() { cmake -DMODULE="$1" -DLIMIT="$2" -P "${VOK_SOURCE_DIR:-$(dirname "$0")/../..}/cmake/voksfx_check.cmake" >"$WORK/check.log" 2>&1; }
for c in "signature 262144 refused" "marker 262144 refused" "half-byte 262144 accepted" "big 1000 refused" \
         "big 4002 accepted"; do
  read -r name limit want <<<"$c"
  got=accepted
  check_module "$WORK/check-$name.bin" "$limit" || got=refused
  [ "$got" = "$want" ] || { cat "$WORK/check.log" >&2; fail "module check: $name was $got"; }
done
check_module "$MODULE" 294912 || { cat "$WORK/check.log" >&2; fail "module check refused the built module"; }

# ---- archives ----
src="$WORK/src"
mkdir -p "$src/docs/deep"
printf 'new text\n' >"$src/a.txt"
head -c 120000 /dev/urandom >"$src/docs/random.bin"
seq 1 5000 >"$src/docs/deep/numbers.txt"
: >"$src/docs/empty.txt"
# A stored file with a recognisable body, to damage one byte of it.
for _ in $(seq 200); do printf 'DAMAGE-ME-' ; done >"$src/docs/target.txt"

glue() { cat "$MODULE" "$1" >"$2"; }
(cd "$src" && vok a -q "$WORK/clean.vok" a.txt docs) || fail "vok a (clean) failed"
glue "$WORK/clean.vok" "$WORK/clean.exe"
(cd "$src" && vok a -q -pSecret-1 "$WORK/locked.vok" a.txt docs) || fail "vok a -p failed"
glue "$WORK/locked.vok" "$WORK/locked.exe"
(cd "$src" && vok a -q -m0 "$WORK/damaged.vok" a.txt docs) || fail "vok a -m0 failed"
python3 - "$WORK/damaged.vok" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = data.find(b"DAMAGE-ME-") + 1000
data[at] ^= 0x20
open(path, "wb").write(data)
PY
glue "$WORK/damaged.vok" "$WORK/damaged.exe"

same_tree() { diff -r "$src" "$1" >/dev/null || fail "$2: extracted files differ"; }
# unattended_log EXE WHAT TEXT...: the log an unattended run of EXE left
# beside it is UTF-8 with a byte-order mark and holds every TEXT. (EXE is
# the copy start_setup ran, in the folder it installed into.)
unattended_log() {
  local log="${1%.exe}.log" what=$2
  shift 2
  [ -f "$log" ] || fail "$what: no log file $log"
  [ "$(head -c 3 "$log" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "$what: the log has no UTF-8 mark"
  for text in "$@"; do
    grep -qF "$text" "$log" || { cat "$log" >&2; fail "$what: the log lacks \"$text\""; }
  done
}

# ---- silent runs: no window, everything into the current folder ----
start_setup "$WORK/clean.exe" "$WORK/silent" -s
finish_setup 0 "silent clean run"
same_tree "$WORK/silent" "silent clean run"

# A damaged file: the dialog comes up after the extraction with the log and
# the closing message; Close ends the run with the CRC error code.
start_setup "$WORK/damaged.exe" "$WORK/damaged" /S
driver wait "Error"
shot "error-box"
driver wait "Error" expect 65535 "corrupt" click 1
driver wait "$MAIN" expect 1 "Close" expect 103 "CRC failed" expect 103 "target.txt"
shot "message-log"
driver wait "$MAIN" click 1 gone
finish_setup 3 "silent run with a damaged file"
cmp -s "$src/a.txt" "$WORK/damaged/a.txt" || fail "the undamaged file was not extracted"

# ---- unattended runs (-u): no question and no message waits for anybody ----
# An existing file is kept (warning, 1); a damaged file ends the run with
# its CRC code instead of a dialog that waits for Close; a password is not
# asked for. (The missing volume is with the volumes below.)
# The same code in every build: the full runs only.
if [ "$CASES" = all ]; then
  mkdir -p "$WORK/unattended-keep"
  printf 'old text\n' >"$WORK/unattended-keep/a.txt"
  start_setup "$WORK/clean.exe" "$WORK/unattended-keep" -u
  finish_setup 1 "unattended run with an existing file"
  grep -q "old text" "$WORK/unattended-keep/a.txt" || fail "unattended: the existing file was replaced"
  cmp -s "$src/docs/random.bin" "$WORK/unattended-keep/docs/random.bin" || fail "unattended: the run stopped at the conflict"
  unattended_log "$WORK/unattended-keep/clean.exe" "unattended, existing file" "a.txt already exists and was kept" "random.bin" \
    "Exit code 1"
  start_setup "$WORK/damaged.exe" "$WORK/unattended-damaged" -s -u
  finish_setup 3 "unattended run with a damaged file"
  unattended_log "$WORK/unattended-damaged/damaged.exe" "unattended, damaged file" "Error: CRC failed" "Exit code 3"
  # Nobody to type the password: the run stops at the first encrypted file.
  start_setup "$WORK/locked.exe" "$WORK/unattended-locked" -u
  finish_setup 255 "unattended run of an encrypted archive"
  unattended_log "$WORK/unattended-locked/locked.exe" "unattended, encrypted" "a.txt is encrypted" "Exit code 255"
fi

# ---- setup scripts in the archive comment, when the packer can write one ----
# scripted NAME SCRIPT-TEXT: makes $WORK/NAME.exe with that script; false
# when vok has no -z.
scripted() {
  printf '%b' "$2" >"$WORK/$1.txt"
  (cd "$src" && vok a -q "-z$WORK/$1.txt" "$WORK/$1.vok" a.txt docs) >/dev/null 2>&1 || return 1
  glue "$WORK/$1.vok" "$WORK/$1.exe"
}
all_cases() { [ "$CASES" = all ]; }
if all_cases && scripted path-silent 'Path=.\\installed here\r\nSilent=1\r\n'; then
  # A destination relative to the current folder, and no window at all.
  start_setup "$WORK/path-silent.exe" "$WORK/path-silent"
  finish_setup 0 "Path and Silent in the script"
  same_tree "$WORK/path-silent/installed here" "Path and Silent in the script"

  # Title, start text and license: Accept goes on to the start dialog,
  # Decline ends the run before it shows, with nothing extracted.
  scripted licensed 'Title=Demo setup\r\nText\r\n{\r\nWelcome to the <b>demo</b>.\r\n}\r\nLicense=Demo terms\r\n{\r\nYou accept the terms.\r\n}\r\n'
  for answer in accept decline; do
    start_setup "$WORK/licensed.exe" "$WORK/licensed-$answer"
    # The start dialog is still hidden: the license needs its own taskbar button.
    driver wait "Demo terms" expect 101 "You accept the terms." expect 1 "Accept" appwindow
    if [ $answer = accept ]; then
      shot "license-dialog"
      driver wait "Demo terms" click 1 gone
      driver wait "Demo setup" expect 103 "Welcome to the demo."
      shot "scripted-start-dialog"
      driver wait "Demo setup" click 1 gone
      finish_setup 0 "license accepted"
      same_tree "$WORK/licensed-$answer" "license accepted"
    else
      driver wait "Demo terms" click 2 gone
      finish_setup 255 "license declined"
      [ -z "$(ls -A "$WORK/licensed-$answer")" ] || fail "a declined license left files"
    fi
  done
elif all_cases; then
  echo "note: vok a -z is not available; the scripted runs are left out"
fi

# ---- the start dialog ----
start_setup "$WORK/clean.exe" "$WORK/install"
driver wait "$MAIN" expect 1 "Install" expect 2 "Cancel" expect 103 "Install" expect 101 "install"
shot "start-dialog"
driver wait "$MAIN" click 1 gone
finish_setup 0 "Install"
same_tree "$WORK/install" "Install"

start_setup "$WORK/clean.exe" "$WORK/cancelled"
driver wait "$MAIN" click 2 gone
finish_setup 255 "Cancel before Install"
[ -z "$(ls -A "$WORK/cancelled")" ] || fail "Cancel before Install left files"

# ---- the password prompt ----
start_setup "$WORK/locked.exe" "$WORK/locked"
driver wait "$MAIN" click 1 wait "Enter password" expect 102 "a.txt"
shot "password-prompt"
driver wait "Enter password" settext 101 "Secret-1" click 1 gone
finish_setup 0 "password prompt"
same_tree "$WORK/locked" "password prompt"
if ! all_cases; then
  echo "sfx module $(basename "$MODULE"): the $CASES cases passed"
  exit 0
fi

# ---- a translation block between the module and the archive ----
# Keys are the CRC-32 of a kind prefix, the dialog name and the English text.
python3 - "$WORK/translated.txt" <<'PY'
import sys, zlib
def key(text, context=""):
    return "%08x" % zlib.crc32(("$" + context + text).encode())
entries = [
    (key("Tarvex self-extracting archive", "STARTDLG"), "Installationsprogramm"),
    (key("Install", "STARTDLG"), "Installieren"),
    (key("Cancel", "STARTDLG"), "Abbrechen"),
    (key("", "STARTDLG"), "120*100"),  # a fifth wider
]
with open(sys.argv[1], "w", newline="") as f:
    f.write("**" + "*messages***\r\n")
    for k, text in entries:
        f.write('%s="%s"\r\n' % (k, text))
PY
cat "$MODULE" "$WORK/translated.txt" "$WORK/clean.vok" >"$WORK/translated.exe"
start_setup "$WORK/translated.exe" "$WORK/translated"
driver wait "Installationsprogramm" expect 1 "Installieren" expect 2 "Abbrechen"
shot "translated-start-dialog"
driver wait "Installationsprogramm" click 1 gone
finish_setup 0 "translated dialog"
same_tree "$WORK/translated" "translated dialog"

# ---- more of the password prompt ----
# Cancel stops the run: the log says why, the closing message comes up, and
# the dialog waits for Close; a stop by the user ends with 255.
start_setup "$WORK/locked.exe" "$WORK/locked-cancel"
driver wait "$MAIN" click 1 wait "Enter password" click 2 gone
driver wait "Error" click 1 gone
driver wait "$MAIN" expect 103 "Wrong password for a.txt" expect 1 "Close" click 1 gone
finish_setup 255 "Cancel in the password prompt"

# ---- the replace prompt ----
# Yes replaces; Rename writes the archived file under the new name and keeps the old one.
for answer in yes rename no; do
  dir="$WORK/replace-$answer"
  mkdir -p "$dir"
  printf 'old text\n' >"$dir/a.txt"
  start_setup "$WORK/clean.exe" "$dir"
  driver wait "$MAIN" click 1 wait "Confirm file replace" expect 101 "a.txt" expect 104 "bytes" expect 105 "bytes"
  case $answer in
    yes)
      shot "replace-prompt"
      driver wait "Confirm file replace" click 108 gone
      finish_setup 0 "replace: Yes"
      same_tree "$dir" "replace: Yes"
      ;;
    rename)
      driver wait "Confirm file replace" click 110 wait "Rename" expect 101 "a.txt" focus 102
      shot "rename-prompt"
      driver wait "Rename" settext 102 "a-new.txt" click 1 gone
      finish_setup 0 "replace: Rename"
      grep -q "old text" "$dir/a.txt" || fail "replace: Rename changed the existing file"
      cmp -s "$src/a.txt" "$dir/a-new.txt" || fail "replace: Rename did not write the new name"
      ;;
    no)
      driver wait "Confirm file replace" click 109 gone
      finish_setup 0 "replace: No"
      grep -q "old text" "$dir/a.txt" || fail "replace: No replaced the file"
      cmp -s "$src/docs/random.bin" "$dir/docs/random.bin" || fail "replace: No stopped the extraction"
      ;;
  esac
done

# ---- more of the start dialog and the prompts, from scripted archives ----
if scripted auto-start 'Silent=2\r\nOverwrite=0\r\n'; then
  # Silent=2: the dialog shows and starts by itself with the destination box
  # locked; existing files bring the replace prompt up in the middle of it.
  # answer: buttons pressed in turn; then the expected exit code and what
  # must hold of a.txt (old/new) and of docs/deep/numbers.txt (old/new/none).
  while read -r answer clicks code first second; do
    dir="$WORK/auto-$answer"
    mkdir -p "$dir/docs/deep"
    printf 'old text\n' >"$dir/a.txt"
    [ "$answer" = cancel ] || printf 'old numbers\n' >"$dir/docs/deep/numbers.txt"
    start_setup "$WORK/auto-start.exe" "$dir"
    driver wait "Confirm file replace"
    driver wait "$MAIN" disabled 101 disabled 102 disabled 1 enabled 2
    [ "$answer" = yes-all ] && shot "silent-2-dialog"
    for id in ${clicks//,/ }; do
      if [ "${id#alt-}" != "$id" ]; then
        driver wait "Confirm file replace" key "$id" gone  # the button's mnemonic
      elif [ "$id" = rename-cancel ]; then
        driver wait "Confirm file replace" click 110 wait "Rename" click 2 gone
      else
        driver wait "Confirm file replace" click "$id" gone
      fi
    done
    # Cancel ends the extraction; the dialog then waits with "Close".
    [ "$answer" = cancel ] && driver wait "$MAIN" expect 1 "Close" enabled 1 click 1 gone
    finish_setup "$code" "replace: $answer"
    want() {
      case $2 in
        old) grep -q "^old" "$dir/$1" || fail "replace: $answer: $1 was replaced" ;;
        new) cmp -s "$src/$1" "$dir/$1" || fail "replace: $answer: $1 was not replaced" ;;
        none) [ ! -e "$dir/$1" ] || fail "replace: $answer: $1 was written after Cancel" ;;
      esac
    }
    want a.txt "$first"
    want docs/deep/numbers.txt "$second"
  done <<'CASES'
yes-all    111                    0   new new
no-all     alt-l                  0   old old
renamecan  rename-cancel,108,109  0   new old
cancel     113                    255 old none
CASES
  [ -e "$WORK/auto-no-all/docs/random.bin" ] || fail "replace: No to All stopped the extraction"

  # TempMode: the question comes before the dialog shows. Yes extracts into a
  # new VokSFX folder under the temporary folder (locked in the dialog) and
  # removes it at the end; No ends the run with 255 and nothing written.
  # The encrypted archive stops at the password prompt, so the dialog can be
  # looked at while the temporary folder is in use.
  printf '%b' 'TempMode=Extract into a temporary folder?@Temp setup\r\n' >"$WORK/temp.txt"
  (cd "$src" && vok a -q -pSecret-1 "-z$WORK/temp.txt" "$WORK/temp.vok" a.txt docs) || fail "vok a -z -p failed"
  glue "$WORK/temp.vok" "$WORK/temp.exe"
  wine_temp=$(wine cmd /c echo %TEMP% </dev/null 2>/dev/null | tr -d '\r')
  unix_temp=$(winepath -u "$wine_temp" 2>/dev/null)
  [ -d "$unix_temp" ] || fail "no temporary folder: $wine_temp"
  start_setup "$WORK/temp.exe" "$WORK/temp-yes"
  driver wait "Temp setup" expect 65535 "Extract into a temporary folder?"
  shot "temp-mode-question"
  driver wait "Temp setup" click 6 gone
  driver wait "Enter password" settext 101 "Secret-1"
  driver wait "$MAIN" expect 101 "VokSFX" disabled 101 disabled 102
  folder=$(wine "$DRIVER" wait "$MAIN" print 101 </dev/null | tr -d '\r')
  unix_folder=$(winepath -u "$folder" 2>/dev/null)
  [ -d "$unix_folder" ] || fail "TempMode: $folder was not made"
  driver wait "Enter password" click 1 gone
  finish_setup 0 "TempMode: Yes"
  [ ! -e "$unix_folder" ] || fail "TempMode: $folder was left behind"
  [ -z "$(ls -A "$WORK/temp-yes")" ] || fail "TempMode: files went into the current folder"
  start_setup "$WORK/temp.exe" "$WORK/temp-no"
  driver wait "Temp setup" click 7 gone
  finish_setup 255 "TempMode: No"
  [ -z "$(ls -A "$WORK/temp-no")" ] || fail "TempMode: No left files"

  # Setup scripts from a hostile source: 10,000 lines, lines far over the
  # limit, blocks and quotes that never end, references to a variable that
  # is not set and to one of 30,000 characters. The run neither crashes nor
  # stops: the last Path wins (its quote never closes), the files arrive.
  python3 - "$WORK/hostile.txt" <<'PY'
import sys
lines = ["Title=%HUGE_VALUE%", "Path=%HUGE_VALUE%", "Text=%NOT_SET_ANYWHERE% and %%", "Title=" + "T" * 9000,
         "X" * 20000, "Text=" + "%HUGE_VALUE%" * 3, 'Shortcut=D, "never closed, "also, ",,,,,,,,,,',
         "Overwrite=" + "9" * 5000]
lines += ["Text=l%d" % n for n in range(10000)]
lines += ['Path=".\\quoted dir', "Title=Hostile setup", "License=Terms", "{", "this block never ends",
          "Text", "{", "neither does this one"]
open(sys.argv[1], "w", newline="").write("\r\n".join(lines))
PY
  (cd "$src" && vok a -q "-z$WORK/hostile.txt" "$WORK/hostile.vok" a.txt docs) || fail "vok a -z (hostile) failed"
  glue "$WORK/hostile.vok" "$WORK/hostile.exe"
  huge=$(head -c 30000 /dev/zero | tr '\0' 'h')
  # Started from a copy in the folder, where ".\" puts the files.
  mkdir -p "$WORK/hostile-s" && cp "$WORK/hostile.exe" "$WORK/hostile-s/"
  (cd "$WORK/hostile-s" && HUGE_VALUE=$huge timeout 120 wine "$WORK/hostile-s/hostile.exe" -s \
     </dev/null >/dev/null 2>&1) || fail "hostile script, silent: exit code $?"
  rm "$WORK/hostile-s/hostile.exe"
  same_tree "$WORK/hostile-s/quoted dir" "hostile script, silent"
  HUGE_VALUE=$huge start_setup "$WORK/hostile.exe" "$WORK/hostile"
  driver wait "Terms" expect 101 "this block never ends" click 1 gone
  driver wait "Hostile setup" expect 101 "quoted dir"
  shot "hostile-start-dialog"
  driver wait "Hostile setup" click 1 gone
  finish_setup 0 "hostile script"
  same_tree "$WORK/hostile/quoted dir" "hostile script"
fi

# ---- Cancel while extracting: the half-written file goes ----
# Text packed with the PPM model decodes slowly enough to press Cancel in
# the middle of it.
mkdir -p "$WORK/slow"
head -c 2400000 /dev/urandom | base64 -w 76 >"$WORK/slow/slow.txt"
printf 'first\n' >"$WORK/slow/0-first.txt"
(cd "$WORK/slow" && vok a -q --ppm "$WORK/slow.vok" 0-first.txt slow.txt) || fail "vok a --ppm failed"
glue "$WORK/slow.vok" "$WORK/slow.exe"
start_setup "$WORK/slow.exe" "$WORK/stopped"
driver wait "$MAIN" click 1 waittext 103 "slow.txt" click 2 gone
finish_setup 255 "Cancel while extracting"
[ -f "$WORK/stopped/0-first.txt" ] || fail "Cancel while extracting: the finished file went too"
[ ! -e "$WORK/stopped/slow.txt" ] || fail "Cancel while extracting left a partial file"
# The keyboard works while the extraction pumps the dialog's messages: Tab
# moves from the log to Cancel, Enter presses it.
start_setup "$WORK/slow.exe" "$WORK/stopped-keys"
driver wait "$MAIN" click 1 waittext 103 "slow.txt" focus 103 key tab focus 2 key enter gone
finish_setup 255 "Tab and Enter while extracting"

# ---- volumes: the module is the first one; a missing one is asked for ----
head -c 100000 /dev/urandom >"$WORK/vol-data.bin"
mkdir -p "$WORK/vols"
(cd "$WORK" && vok a -q -m0 -v64k "-sfx$MODULE" "$WORK/vols/multi.vok" vol-data.bin) || fail "vok a -sfx -v failed"
[ -f "$WORK/vols/multi.part1.exe" ] && [ -f "$WORK/vols/multi.part2.vok" ] || fail "no volumes: $(ls "$WORK/vols")"
mkdir -p "$WORK/vols/moved"
mv "$WORK/vols/multi.part2.vok" "$WORK/vols/moved/second.vok"
moved=$(winepath -w "$WORK/vols/moved/second.vok" 2>/dev/null)
start_setup "$WORK/vols/multi.part1.exe" "$WORK/vol-out"
driver wait "$MAIN" click 1 wait "Next volume is required" expect 101 "multi.part2.vok"
shot "next-volume-prompt"
driver wait "Next volume is required" settext 101 "$moved" click 1 gone
finish_setup 0 "next volume typed in"
cmp -s "$WORK/vol-data.bin" "$WORK/vol-out/vol-data.bin" || fail "next volume: the file differs"
# Unattended, the missing volume is not waited for.
start_setup "$WORK/vols/multi.part1.exe" "$WORK/vol-unattended" -u
finish_setup 6 "unattended run with a missing volume"
unattended_log "$WORK/vol-unattended/multi.part1.exe" "unattended, missing volume" "The required volume is absent" "Exit code 6"

# ---- right to left, and a destination that cannot be made ----
python3 - "$WORK/rtl.txt" <<'PY'
import sys, zlib
def key(text, context=""):
    return "%08x" % zlib.crc32(("$" + context + text).encode())
with open(sys.argv[1], "w", newline="") as f:
    f.write("**" + "*messages***\r\n")
    f.write('%s="RTL"\r\n' % key("LTR", "LTR"))
    f.write('%s="Right to left"\r\n' % key("Tarvex self-extracting archive", "STARTDLG"))
PY
cat "$MODULE" "$WORK/rtl.txt" "$WORK/clean.vok" >"$WORK/rtl.exe"
start_setup "$WORK/rtl.exe" "$WORK/rtl"
driver wait "Right to left" rtl settext 101 'Q:\no such drive\here' click 1
shot "rtl-start-dialog"
driver wait "Error" expect 65535 '"Q:\no such drive\here"' expect 65535 "folder is not accessible"
shot "rtl-not-accessible"
driver wait "Error" click 1 gone
finish_setup 1 "a destination that cannot be made"
[ -z "$(ls -A "$WORK/rtl")" ] || fail "an inaccessible destination left files"

# ---- a signed installer ----
# Signing appends a certificate table behind the archive and the signature
# covers the archive's bytes: the signed file must verify against the test
# CA, fail to verify once a byte of the archive changes, and still extract.
if command -v openssl >/dev/null && command -v osslsigncode >/dev/null; then
  sig="$WORK/sign"
  sign_installer "$WORK/clean.exe" "$sig/signed.exe" "Vok test installer"
  python3 - "$sig/signed.exe" "$sig/tampered.exe" "$(stat -c %s "$MODULE")" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[int(sys.argv[3]) + 40] ^= 1  # inside the archive, after the module
open(sys.argv[2], "wb").write(data)
PY
  if osslsigncode verify -CAfile "$sig/ca.pem" -in "$sig/tampered.exe" >"$sig/verify2.log" 2>&1; then
    fail "osslsigncode verify accepted a changed archive"
  fi
  start_setup "$sig/signed.exe" "$WORK/signed-s" -s
  finish_setup 0 "signed installer, silent"
  same_tree "$WORK/signed-s" "signed installer, silent"
  expect_exit 0 t "$sig/signed.exe"
  mkdir -p "$WORK/signed-x"
  expect_exit 0 x "$sig/signed.exe" "$WORK/signed-x"
  same_tree "$WORK/signed-x" "signed installer, vok x"
else
  echo "note: openssl or osslsigncode is missing; the signed installer is left out"
fi

echo "sfx module: all cases passed"
