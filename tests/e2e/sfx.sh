#!/usr/bin/env bash
# Self-extractors: vok a -sfx writes the archive after the bytes of a module
# (here a made-up one) into NAME.exe, which x, t and l take like any archive;
# with -v the first volume is the .exe under both naming schemes; a module
# that holds a signature, is too large, empty or missing is refused before
# anything is written; without a value the module is looked for beside vok.
. "$(dirname "$0")/lib.sh"

src="$WORK/src"
mkdir -p "$src/data/sub"
printf 'hello\n' >"$src/data/hello.txt"
seq 1 30000 >"$src/data/sub/numbers.txt"
head -c 250000 /dev/urandom >"$src/data/random.bin"
printf 'Title=Fake setup\r\nSilent=1\r\n' >"$WORK/script.txt"
cd "$src"

# A module of the given size with no signature in it: no 'V' at all.
make_module() { head -c "$2" /dev/urandom | tr 'V' 'W' >"$1"; }
make_module "$WORK/module.bin" 6000
module_size=6000

check_extracts() {  # archive, what [, password option]
  rm -rf "$WORK/dest"
  expect_exit 0 x -q ${3:-} "$1" "$WORK/dest"
  diff -r "$src/data" "$WORK/dest/data" || fail "$2: contents differ"
  expect_exit 0 t ${3:-} "$1"
  grep -q "All OK" "$WORK/out.log" || fail "$2: test did not say All OK"
}
starts_with_module() {  # file, module
  cmp -n "$(wc -c <"$2")" "$1" "$2" >/dev/null || fail "$1 does not start with the module"
}
no_archive_left() {  # what
  local left
  left=$(ls "$WORK" | grep -E '^arc' || true)
  [ -z "$left" ] || fail "$1: left behind: $left"
}

# Name given | file expected | options
while IFS='|' read -r given expected opts; do
  what="$given $opts"
  rm -f "$WORK"/arc*
  # shellcheck disable=SC2086
  expect_exit 0 a -q $opts "-sfx$WORK/module.bin" "-z$WORK/script.txt" "$WORK/$given" data
  [ -f "$WORK/$expected" ] || fail "$what: no $expected among $(ls "$WORK")"
  [ "$given" = "$expected" ] || [ ! -e "$WORK/$given" ] || fail "$what: $given was written too"
  starts_with_module "$WORK/$expected" "$WORK/module.bin"
  pw=""
  case "$opts" in *-hp*) pw="-psecret" ;; esac
  expect_exit 0 l $pw "$WORK/$expected"
  grep -q "Title=Fake setup" "$WORK/out.log" || fail "$what: the comment is not shown"
  check_extracts "$WORK/$expected" "$what" "$pw"
done <<'EOF2'
arc.vok|arc.exe|-m3
arc|arc.exe|-m0
arc.exe|arc.exe|-s
arc.tar.vok|arc.tar.exe|-m1
arc.vok|arc.exe|-hpsecret
EOF2

# vok c on a self-extractor: the module stays, the comment changes.
printf 'Title=Second script\r\n' >"$WORK/script2.txt"
expect_exit 0 c "$WORK/arc.exe" "-z$WORK/script2.txt" -psecret
starts_with_module "$WORK/arc.exe" "$WORK/module.bin"
expect_exit 0 l -psecret "$WORK/arc.exe"
grep -q "Title=Second script" "$WORK/out.log" || fail "c on a self-extractor: the new comment is not shown"
grep -q "Fake setup" "$WORK/out.log" && fail "c on a self-extractor: the old comment is still shown"
check_extracts "$WORK/arc.exe" "c on a self-extractor" -psecret

# Volumes: the first is the .exe, the others .vok (numbered parts) or .v00 ...
# (--vol-ext); the size limit counts the archive's bytes.
while IFS='|' read -r opts first second; do
  rm -f "$WORK"/arc*
  # shellcheck disable=SC2086
  expect_exit 0 a -q -m0 -v64k $opts "-sfx$WORK/module.bin" "-z$WORK/script.txt" "$WORK/arc.vok" data
  [ -f "$WORK/$first" ] && [ -f "$WORK/$second" ] || fail "-v $opts: expected $first and $second among $(ls "$WORK")"
  n=$(ls "$WORK"/arc.* | wc -l)
  [ "$n" -ge 3 ] || fail "-v $opts: $n volumes, expected at least 3"
  [ "$(ls "$WORK"/arc.* | grep -c '\.exe$')" = 1 ] || fail "-v $opts: more than one .exe"
  starts_with_module "$WORK/$first" "$WORK/module.bin"
  [ "$(wc -c <"$WORK/$first")" -le $((65536 + module_size)) ] || fail "-v $opts: the first volume is too large"
  for v in "$WORK"/arc.*; do
    [ "$v" = "$WORK/$first" ] && continue
    [ "$(wc -c <"$v")" -le 65536 ] || fail "-v $opts: $v is larger than the volume size"
    cmp -n 4 "$v" <(printf 'Vok!') >/dev/null || fail "-v $opts: $v does not start with the signature"
  done
  expect_exit 0 l "$WORK/$first"
  grep -q "Title=Fake setup" "$WORK/out.log" || fail "-v $opts: the comment is not shown"
  check_extracts "$WORK/$first" "-v $opts"
done <<'EOF2'
|arc.part1.exe|arc.part2.vok
--vol-ext|arc.exe|arc.v00
EOF2

# The largest module the reader still looks past, and one byte more.
rm -f "$WORK"/arc*
make_module "$WORK/largest.bin" 524272
expect_exit 0 a -q "-sfx$WORK/largest.bin" "$WORK/arc.vok" data
check_extracts "$WORK/arc.exe" "the largest module"
make_module "$WORK/too-large.bin" 524273
rm -f "$WORK"/arc*

# Refused modules: a message that names the module, exit code 2, no file.
expect_exit 0 a -q -m0 "$WORK/inner.vok" data
cat "$WORK/module.bin" "$WORK/inner.vok" >"$WORK/signed.bin"
: >"$WORK/empty.bin"
printf 'abc' >"$WORK/tiny.bin"
# module | words of the message
while IFS='|' read -r module words; do
  for opts in "" "-v64k"; do
    # shellcheck disable=SC2086
    expect_exit 2 a -q $opts "-sfx$WORK/$module" "-z$WORK/script.txt" "$WORK/arc.vok" data
    grep -q "$module" "$WORK/err.log" || fail "$module: the message does not name the module"
    grep -q "$words" "$WORK/err.log" || fail "$module: the message does not say '$words'"
    no_archive_left "$module $opts"
  done
done <<'EOF2'
signed.bin|signature
too-large.bin|too large
empty.bin|empty
tiny.bin|would not be found
missing.bin|cannot open
EOF2

# Without a value: voksfx.exe beside vok.
mkdir -p "$WORK/bin"
tool="$WORK/bin/$(basename "$VOK_BIN")"
cp "$VOK_BIN" "$tool"
run_copy() {
  case "$VOK_BIN" in
    *.exe) wine "$tool" "$@" ;;
    *) "$tool" "$@" ;;
  esac
}
got=0
run_copy a -q -sfx "$WORK/arc.vok" data >"$WORK/out.log" 2>"$WORK/err.log" </dev/null || got=$?
[ "$got" = 2 ] || fail "-sfx without a module beside vok exited with $got"
grep -q "voksfx.exe" "$WORK/err.log" || fail "-sfx: the message does not name voksfx.exe"
no_archive_left "-sfx without a module"
cp "$WORK/module.bin" "$WORK/bin/voksfx.exe"
run_copy a -q -sfx "$WORK/arc.vok" data </dev/null || fail "-sfx with voksfx.exe beside vok failed"
starts_with_module "$WORK/arc.exe" "$WORK/module.bin"
check_extracts "$WORK/arc.exe" "-sfx with the module beside vok"

# --sfx-arch picks the module beside vok: voksfx.exe (x64, also without the
# option) or voksfx32.exe (x86); each must start the installer it makes.
make_module "$WORK/module32.bin" 7000
rm -f "$WORK"/arc*
run_arch() {  # expected exit code, then the arguments of vok
  local want=$1 got=0
  shift
  run_copy "$@" >"$WORK/out.log" 2>"$WORK/err.log" </dev/null || got=$?
  [ "$got" = "$want" ] || { cat "$WORK/err.log" >&2; fail "vok $* exited with $got, expected $want"; }
}
run_arch 2 a -q -sfx --sfx-arch=x86 "$WORK/arc.vok" data
grep -q "voksfx32.exe" "$WORK/err.log" || fail "--sfx-arch=x86: the message does not name voksfx32.exe"
no_archive_left "--sfx-arch=x86 without voksfx32.exe beside vok"
cp "$WORK/module32.bin" "$WORK/bin/voksfx32.exe"
# options | module the installer must start with
while IFS='|' read -r opts module; do
  rm -f "$WORK"/arc*
  # shellcheck disable=SC2086
  run_arch 0 a -q $opts "$WORK/arc.vok" data
  starts_with_module "$WORK/arc.exe" "$WORK/$module"
  check_extracts "$WORK/arc.exe" "$opts"
done <<'EOF2'
-sfx --sfx-arch=x86|module32.bin
--sfx-arch=x86 -sfx|module32.bin
-sfx --sfx-arch=x64|module.bin
-sfx|module.bin
EOF2
rm -f "$WORK"/arc*
# Refused: an unknown processor, the option without -sfx or beside a named
# module (which is used as it is), and outside a.
while IFS='|' read -r opts words; do
  # shellcheck disable=SC2086
  run_arch 2 $opts
  grep -q -- "$words" "$WORK/err.log" || fail "vok $opts: the message does not say '$words'"
  no_archive_left "$opts"
done <<EOF2
a -sfx --sfx-arch=arm64 $WORK/arc.vok data|x86 or x64
a --sfx-arch=x86 $WORK/arc.vok data|goes with -sfx
a -sfx$WORK/module.bin --sfx-arch=x86 $WORK/arc.vok data|names one itself
x -sfx --sfx-arch=x86 $WORK/arc.exe $WORK/dest|option of the a command
EOF2

# -sfx belongs to a.
expect_exit 2 x "-sfx$WORK/module.bin" "$WORK/arc.exe" "$WORK/dest"

echo "sfx: all passed"
