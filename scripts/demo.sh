#!/usr/bin/env bash
# The main job: build vok for Linux and for Windows, pack a demo folder into
# an archive, list and test it, and extract it again with both builds (the
# Windows one under Wine); then build the self-extractor module, make an
# installer of examples/ with its setup script, and run it silently under
# Wine on a virtual display. Prints what it does; exits non-zero on any
# difference.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

step() { printf '\n==== %s ====\n' "$*"; }

step "build vok for Linux and Windows"
cmake --preset linux-release >/dev/null
cmake --build --preset linux-release -j "$jobs" --target vok
cmake --preset windows-x64 >/dev/null
cmake --build --preset windows-x64 -j "$jobs" --target vok voksfx
vok="$root/build/linux-release/vok"
module="$root/build/windows-x64/voksfx.exe"
vok_exe="$root/build/windows-x64/vok.exe"
"$vok" --help

work=$(mktemp -d)
trap 'chmod -R u+w "$work" 2>/dev/null || true; rm -rf "$work"' EXIT

step "a demo folder"
demo="$work/demo"
mkdir -p "$demo/docs/notes" "$demo/bin" "$demo/empty folder" "$demo/Ελληνικά" "$demo/日本語"
printf 'Welcome to the Vok demo.\n' >"$demo/README.txt"
cp README.md "$demo/docs/project-readme.md"
head -c 300000 /dev/urandom >"$demo/bin/payload.bin"
: >"$demo/bin/empty.dat"
printf 'Γειά σου κόσμε\n' >"$demo/Ελληνικά/καλημέρα.txt"
printf 'こんにちは\n' >"$demo/日本語/挨拶.txt"
printf 'read only\n' >"$demo/docs/notes/read-only.txt"
chmod a-w "$demo/docs/notes/read-only.txt"
find "$demo" | sort | sed "s|$work/||"

step "vok a (Linux)"
(cd "$work" && "$vok" a demo.vok demo)
step "vok l"
"$vok" l "$work/demo.vok"
step "vok t"
"$vok" t "$work/demo.vok"

step "vok x (Linux)"
"$vok" x -q "$work/demo.vok" "$work/out-linux"
diff -r "$demo" "$work/out-linux/demo"
echo "identical"

step "vok.exe x under Wine"
. scripts/wine-env.sh
(cd "$work" && wine "$vok_exe" x -q demo.vok out-windows)
diff -r "$demo" "$work/out-windows/demo"
echo "identical"

step "vok.exe a under Wine, vok x on Linux"
(cd "$work" && wine "$vok_exe" a -q demo-win.vok demo)
"$vok" x -q "$work/demo-win.vok" "$work/out-cross"
diff -r "$demo" "$work/out-cross/demo"
echo "identical"

step "a self-extracting installer of examples/"
# The setup script becomes the archive comment; the module goes in front.
cat examples/setup.txt
(cd examples && "$vok" a -sfx"$module" -z"$root/examples/setup.txt" "$work/demo-setup.vok" files)
ls -l "$module" "$work/demo-setup.exe"
"$vok" l "$work/demo-setup.exe"

step "the installer under Wine, silently (-s), on a virtual display"
mkdir -p "$work/installed"
cp "$work/demo-setup.exe" "$work/installed/"
(cd "$work/installed" && xvfb-run -a wine "$work/installed/demo-setup.exe" -s </dev/null)
# The script's Path=.\Vok demo put the files below the installer's folder.
diff -r examples/files "$work/installed/Vok demo/files"
rm "$work/installed/demo-setup.exe"
find "$work/installed" -type f | sort | sed "s|$work/||"
echo "identical"

wineserver -k 2>/dev/null || true

step "done: the archive went both ways between Linux and Windows unchanged, and the installer installed"
