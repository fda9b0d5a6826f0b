#!/usr/bin/env bash
# A branded installer (vok a -sfx --icon --version-info --execution-level):
# its resources read back with Debian's icoutils, which share no code with
# vok; refusals leave no file; under Wine it installs silently, shows the
# given icon on its start dialog (screenshot in $VOK_BUILD_DIR/sfx_screens),
# and once signed it verifies and still extracts.
set -euo pipefail
VOK_BIN=${1:?path of vok.exe}
BUILD=${VOK_BUILD_DIR:?}
SHOTS="$BUILD/sfx_screens"
SETUP_TIMEOUT=180
GUI_PREFIX_NAME=brand
. "$(dirname "$0")/gui_lib.sh"
for tool in wrestool osslsigncode openssl; do
  command -v $tool >/dev/null || { echo "skipped: no $tool (scripts/setup.sh installs it)"; exit 77; }
done

# An icon unlike the module's carton (a red and white target on yellow):
# bitmaps of 16, 32 and 48 px and a PNG-compressed 256 px image.
python3 - "$WORK/brand.ico" <<'PY'
import struct, sys, zlib
def colour(u, v):
    d = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
    return (220, 20, 30) if d < 0.18 or 0.30 <= d < 0.46 else (255, 255, 255) if d < 0.30 else (250, 210, 0)
def bmp(size):
    px = bytearray()
    for y in range(size - 1, -1, -1):
        for x in range(size):
            r, g, b = colour((x + .5) / size, (y + .5) / size)
            px += bytes((b, g, r, 255))
    mask = bytes(((size + 31) // 32) * 4 * size)
    return struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(px) + len(mask), 0, 0, 0, 0) + px + mask
def png(size):
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            raw += bytes(colour((x + .5) / size, (y + .5) / size)) + b"\xff"
    chunk = lambda t, d: struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))
images = [(16, bmp(16)), (32, bmp(32)), (48, bmp(48)), (256, png(256))]
data = struct.pack("<HHH", 0, 1, len(images))
offset = 6 + 16 * len(images)
for size, image in images:
    data += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset)
    offset += len(image)
for _, image in images:
    data += image
open(sys.argv[1], "wb").write(data)
PY

src="$WORK/src"
mkdir -p "$src/docs"
printf 'branded\n' >"$src/a.txt"
seq 1 3000 >"$src/docs/numbers.txt"
same_tree() { diff -r "$src" "$1" >/dev/null || fail "$2: extracted files differ"; }
cp "$MODULE" "$WORK/module-before.exe"
brand_args=(--icon="$WORK/brand.ico" '--version-info=ProductName=Gadget Pro,CompanyName=Acme\, Inc.,ProductVersion=2.5.1'
            --execution-level=requireAdministrator)
(cd "$src" && vok a -q -sfx"$MODULE" "${brand_args[@]}" "$WORK/gadget.vok" a.txt docs) || fail "vok a -sfx with branding"
exe="$WORK/gadget.exe"
[ -f "$exe" ] || fail "no branded installer"
cmp -s "$MODULE" "$WORK/module-before.exe" || fail "branding changed the module file itself"

# ---- the resources, read back by icoutils ----
# wrestool rebuilds the .ico from the group and its images (and pads the end):
# the given file must come back byte for byte.
wrestool -x -t14 -n100 "$exe" >"$WORK/back.ico" || fail "wrestool found no icon group 100"
size=$(stat -c %s "$WORK/brand.ico")
cmp -s -n "$size" "$WORK/back.ico" "$WORK/brand.ico" || fail "the icon read back differs from the one given"
[ "$(wrestool -l -t3 "$exe" | wc -l)" = 4 ] || { wrestool -l "$exe" >&2; fail "not exactly the 4 images of the icon"; }
wrestool -x --raw -t16 "$exe" | iconv -f UTF-16LE -t UTF-8 | tr '\0' '\n' >"$WORK/version.txt"
for want in "Gadget Pro" "Acme, Inc." "2.5.1" "gadget setup" "gadget.exe"; do
  grep -qxF "$want" "$WORK/version.txt" || { cat "$WORK/version.txt" >&2; fail "version text '$want' not read back"; }
done
[ "$(wrestool -l -t16 "$exe" | wc -l)" = 1 ] || fail "more than one version resource"
wrestool -x --raw -t24 "$exe" | grep -q 'requestedExecutionLevel level="requireAdministrator" uiAccess="false"' \
  || fail "the manifest does not ask for requireAdministrator"
expect_exit 0 t "$exe"

# ---- refusals: a clear message and no file ----
printf 'not an icon' >"$WORK/text.ico"
cp "$exe" "$WORK/carries-archive.exe"
for c in "text.ico|-sfx$MODULE --icon=$WORK/text.ico|is not an .ico file" \
         "archive|-sfx$WORK/carries-archive.exe --execution-level=asInvoker|archive signature" \
         "version|-sfx$MODULE --version-info=FileVersion=1.2.x|does not fit a version" \
         "level|-sfx$MODULE --execution-level=admin|--execution-level takes"; do
  IFS='|' read -r name options message <<<"$c"
  # shellcheck disable=SC2086
  (cd "$src" && expect_exit 2 a -q $options "$WORK/refused-$name.vok" a.txt)
  grep -qF -- "$message" "$WORK/err.log" || { cat "$WORK/err.log" >&2; fail "refusal $name: no '$message'"; }
  [ ! -e "$WORK/refused-$name.exe" ] || fail "refusal $name left $WORK/refused-$name.exe"
done

# ---- under Wine: silent, then the start dialog in a virtual desktop ----
start_setup "$exe" "$WORK/silent" -s
finish_setup 0 "branded installer, silent"
same_tree "$WORK/silent" "branded installer, silent"
# Without a window manager nothing draws captions; Wine's own desktop does,
# with the window's icon in the corner.
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 800x600 /f >/dev/null 2>&1
# The desktop in use stays until the server restarts.
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p 900 </dev/null >/dev/null 2>&1 || true
start_setup "$exe" "$WORK/dialog"
driver wait "$MAIN" expect 1 "Install"
sleep 1
shot "branded-start-dialog"
# The icon's yellow occurs nowhere else on the screen (the module's carton is
# orange and brown): its corners in the caption show as some 80 pixels.
if command -v convert >/dev/null; then
  yellow=$(convert "$SHOTS/branded-start-dialog.png" -fuzz 4% -transparent 'rgb(250,210,0)' -alpha extract -negate \
             -format '%[fx:round(mean*w*h)]' info:)
  [ "$yellow" -ge 40 ] || fail "the start dialog does not show the given icon ($yellow pixels of its yellow)"
fi
driver wait "$MAIN" click 2 gone
finish_setup 255 "branded installer, Cancel"

# ---- the 32-bit module (PE32), when the windows-x86 build has made it ----
module32="${VOK_SOURCE_DIR:-$(dirname "$0")/../..}/build/windows-x86/voksfx32.exe"
if [ -f "$module32" ]; then
  (cd "$src" && vok a -q -sfx"$module32" --icon="$WORK/brand.ico" --version-info --execution-level=highestAvailable \
     "$WORK/gadget32.vok" a.txt docs) || fail "vok a -sfx (32-bit module) with branding"
  wrestool -x -t14 -n100 "$WORK/gadget32.exe" >"$WORK/back32.ico" || fail "32-bit: no icon group 100"
  cmp -s -n "$size" "$WORK/back32.ico" "$WORK/brand.ico" || fail "32-bit: the icon read back differs"
  wrestool -x --raw -t24 "$WORK/gadget32.exe" | grep -q 'level="highestAvailable"' || fail "32-bit: manifest level"
  start_setup "$WORK/gadget32.exe" "$WORK/silent32" -s
  finish_setup 0 "branded 32-bit installer, silent"
  same_tree "$WORK/silent32" "branded 32-bit installer, silent"
else
  echo "note: $module32 is not built; the branded 32-bit installer is left out"
fi

# ---- brand, then sign ----
sig="$WORK/sign"
sign_installer "$exe" "$sig/signed.exe" "Gadget Pro"
start_setup "$sig/signed.exe" "$WORK/signed" -s
finish_setup 0 "branded, signed installer, silent"
same_tree "$WORK/signed" "branded, signed installer"
expect_exit 0 t "$sig/signed.exe"
# A signed module cannot be branded: the signature would no longer hold.
osslsigncode sign -certs "$sig/ca.pem" -key "$sig/key.pem" -h sha256 -in "$MODULE" -out "$sig/module.exe" \
  >"$sig/sign2.log" 2>&1 || { cat "$sig/sign2.log" >&2; fail "osslsigncode sign (module)"; }
(cd "$src" && expect_exit 2 a -q -sfx"$sig/module.exe" --execution-level=asInvoker "$WORK/refused-signed.vok" a.txt)
grep -qF "is signed" "$WORK/err.log" || { cat "$WORK/err.log" >&2; fail "a signed module: no 'is signed'"; }
[ ! -e "$WORK/refused-signed.exe" ] || fail "a signed module left an installer"

echo "sfx brand: all cases passed"
