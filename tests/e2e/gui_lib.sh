# Sourced by the tests of the self-extractor's dialogs, after VOK_BIN, BUILD,
# GUI_PREFIX_NAME, SHOTS and SETUP_TIMEOUT (and SCREEN, the display's size,
# if not 1024x768x24) are set: a virtual display and a
# Wine prefix of our own, whose server is ended with the display (programs of
# a shared prefix would outlive it), then lib.sh; and the helpers that start
# the module, drive its dialogs and take screenshots.
# VOK_SFX_MODULE: another module to test (the 32-bit one) with the same
# driver.
MODULE="${VOK_SFX_MODULE:-$BUILD/voksfx.exe}"
DRIVER="$BUILD/tests/sfx_driver.exe"
for f in "$MODULE" "$DRIVER"; do
  [ -f "$f" ] || { echo "skipped: $f is not built"; exit 77; }
done
command -v Xvfb >/dev/null || { echo "skipped: no Xvfb"; exit 77; }

display=""
for n in $(seq 90 199); do
  if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
[ -n "$display" ] || { echo "skipped: no free display"; exit 77; }
Xvfb ":$display" -screen 0 "${SCREEN:-1024x768x24}" -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
export WINEPREFIX="${TMPDIR:-/tmp}/vok-wine-$GUI_PREFIX_NAME-$(id -u)"
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# lib.sh starts Wine only for a Windows vok; the module always needs it.
case "$VOK_BIN" in *.exe) ;; *) . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh" ;; esac
gui_cleanup() {
  wineserver -k 2>/dev/null || true
  kill "$XVFB_PID" 2>/dev/null || true
  cleanup
}
trap gui_cleanup EXIT

MAIN="Tarvex self-extracting archive"
shot() { mkdir -p "$SHOTS" && import -window root -display "$DISPLAY" "$SHOTS/$1.png" 2>/dev/null || true; }
# A driver run whose steps all passed can still end in a failure of Wine's
# own teardown (wine-env.sh); a failed step always says so on stderr first.
driver() {
  local err rc=0
  err=$(mktemp)
  wine "$DRIVER" "$@" </dev/null 2>"$err" || rc=$?
  if wine_teardown_failed "$rc" "$err" && ! grep -q '^sfx_driver:' "$err"; then
    echo "note: Wine's loader failed at exit after the driver's steps passed: $*" >&2
    rc=0
  fi
  cat "$err" >&2
  rm -f "$err"
  [ "$rc" = 0 ] || { shot "failed-driver"; fail "driver: $*"; }
}

# Starts the self-extractor $1 in folder $2 with the arguments that follow,
# as a user who saved it into that folder and opened it there: from a copy
# in $2 (the module installs beside itself). start_setup_in starts $1 where
# it is, with $2 only as its current directory. finish_setup waits for it,
# removes the copy and checks its exit code.
SETUP_COPY=""
start_setup() {
  local exe=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  if [ "$(cd "$(dirname "$exe")" && pwd -P)" != "$(cd "$dir" && pwd -P)" ]; then
    SETUP_COPY="$dir/$(basename "$exe")"
    cp "$exe" "$SETUP_COPY"
    exe=$SETUP_COPY
  fi
  start_setup_in "$exe" "$dir" "$@"
}
start_setup_in() {
  local exe=$1 dir=$2
  shift 2
  mkdir -p "$dir"
  (cd "$dir" && exec timeout "$SETUP_TIMEOUT" wine "$exe" "$@" </dev/null >/dev/null 2>&1) &
  SETUP_PID=$!
}
finish_setup() {
  local want=$1 what=$2 got=0
  wait "$SETUP_PID" || got=$?
  [ -z "$SETUP_COPY" ] || rm -f "$SETUP_COPY"
  SETUP_COPY=""
  [ "$got" = "$want" ] || { shot "failed-$what"; fail "$what: exit code $got, expected $want"; }
}
# sign_installer IN OUT NAME: signs IN into OUT with a test certificate made
# once per script ($WORK/sign/ca.pem verifies it) and checks the signature.
sign_installer() {
  local in=$1 out=$2 name=$3 sig="$WORK/sign"
  mkdir -p "$sig"
  if [ ! -f "$sig/ca.pem" ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$sig/key.pem" -out "$sig/ca.pem" -days 2 \
      -subj "/CN=Vok test signer" -addext "extendedKeyUsage=codeSigning" \
      -addext "keyUsage=critical,digitalSignature" >"$sig/openssl.log" 2>&1 || { cat "$sig/openssl.log" >&2; fail "openssl req"; }
  fi
  osslsigncode sign -certs "$sig/ca.pem" -key "$sig/key.pem" -h sha256 -n "$name" \
    -in "$in" -out "$out" >"$sig/sign.log" 2>&1 || { cat "$sig/sign.log" >&2; fail "osslsigncode sign"; }
  osslsigncode verify -CAfile "$sig/ca.pem" -in "$out" >"$sig/verify.log" 2>&1 \
    || { cat "$sig/verify.log" >&2; fail "osslsigncode verify refused $name"; }
}
# wait_for_file FILE: true once FILE has bytes, within 20 s (programs the
# module starts without waiting finish after it).
wait_for_file() { for _ in $(seq 100); do [ -s "$1" ] && return 0; sleep 0.2; done; return 1; }
