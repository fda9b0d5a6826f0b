#!/usr/bin/env bash
# The start and license dialogs at 96 and at 192 DPI (LogPixels of the Wine
# prefix): at 192 the start dialog is about twice as large, no control of
# either sticks out or is too small for its text, and every image of the
# icon is there. Screenshots go to $VOK_BUILD_DIR/sfx_screens.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
SHOTS="$BUILD/sfx_screens"
SETUP_TIMEOUT=120
GUI_PREFIX_NAME=dpi
# Room for the dialog at twice the size.
SCREEN=2048x1536x24
. "$(dirname "$0")/gui_lib.sh"

# Each image of the icon, the large PNG-compressed ones too, reads back at
# its own size: the dialogs pick them by size for their DPI.
driver icons "$(winepath -w "$MODULE")"

src="$WORK/src"
mkdir -p "$src"
printf 'text\n' >"$src/a.txt"
(cd "$src" && vok a -q "$WORK/dpi.vok" a.txt) || fail "vok a failed"
cat "$MODULE" "$WORK/dpi.vok" >"$WORK/dpi.exe"
# The license dialog has the side picture too.
printf 'License=Terms\r\n{\r\nYou accept the terms.\r\n}\r\n' >"$WORK/license.txt"
(cd "$src" && vok a -q "-z$WORK/license.txt" "$WORK/license.vok" a.txt) || fail "vok a -z failed"
cat "$MODULE" "$WORK/license.vok" >"$WORK/license.exe"

for dpi in 96 192; do
  wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$dpi" /f >/dev/null 2>&1 ||
    fail "cannot set LogPixels"
  start_setup "$WORK/dpi.exe" "$WORK/run-$dpi"
  driver wait "$MAIN" layout >"$WORK/layout-$dpi.raw"
  tr -d '\r' <"$WORK/layout-$dpi.raw" >"$WORK/layout-$dpi.txt"
  shot "start-dialog-$dpi-dpi"
  driver wait "$MAIN" click 2 gone
  finish_setup 255 "Cancel at $dpi DPI"

  start_setup "$WORK/license.exe" "$WORK/license-$dpi"
  driver wait "Terms" layout >/dev/null
  shot "license-dialog-$dpi-dpi"
  driver wait "Terms" click 2 gone
  finish_setup 255 "Decline at $dpi DPI"
done

read -r w96 h96 < <(sed -n 's/^client=//p' "$WORK/layout-96.txt")
read -r w192 h192 < <(sed -n 's/^client=//p' "$WORK/layout-192.txt")
echo "client area: ${w96}x${h96} at 96 DPI, ${w192}x${h192} at 192 DPI"
# Twice as large, give or take what the font's rounding makes of it.
for pair in "$w96 $w192 width" "$h96 $h192 height"; do
  read -r small large what <<<"$pair"
  [ "$small" -gt 0 ] && [ $((large * 100 / small)) -ge 180 ] && [ $((large * 100 / small)) -le 220 ] ||
    fail "the dialog's $what went from $small to $large pixels, not about twice"
done
echo "sfx_dpi: passed"
