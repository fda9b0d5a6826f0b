# Sourced: a private Wine prefix, quiet, without the browser and menu helpers.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mshtml=d;winemenubuilder.exe=d"
export WINEPREFIX="${WINEPREFIX:-${TMPDIR:-/tmp}/vok-wine-$(id -u)}"
# A prefix made before the 32-bit part of Wine was installed (or another Wine
# version) cannot start programs through the 32-bit loader ("could not load
# kernel32.dll"): our own prefixes (vok-wine-*) note which Wine made them and
# are made again when that changes. A prefix the caller named is left alone.
wine_setup="$(wine --version 2>/dev/null) $(ls /usr/lib/wine 2>/dev/null | tr '\n' ' ')"
case "$(basename "$WINEPREFIX")" in
  vok-wine-*)
    if [ -f "$WINEPREFIX/system.reg" ] && [ "$(cat "$WINEPREFIX/vok-wine-setup" 2>/dev/null)" != "$wine_setup" ]; then
      WINEPREFIX="$WINEPREFIX" wineserver -k 2>/dev/null || true
      rm -rf "$WINEPREFIX"
    fi
    ;;
esac
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w 2>/dev/null || true
  printf '%s' "$wine_setup" >"$WINEPREFIX/vok-wine-setup"
fi
# Keep one server alive across the many short runs of a test. Left to itself
# the server quits a few seconds after its last client, and a run that starts
# just as it quits dies with "Connection reset by peer". Callers that source
# this file stop it with `wineserver -k` when they are done; the timeout is
# the backstop. The first program also starts Wine's own background
# services, which live as long as the server: start them here, away from
# the output of any test (a test runner waits for every process that holds
# its pipe).
wineserver -p 900 </dev/null >/dev/null 2>&1 || true
wine cmd /c exit </dev/null >/dev/null 2>&1 || true

# With wine32 installed, `wine` is the 32-bit loader, which starts a 64-bit
# program by starting wine64 in turn: twice the start-up for every run of
# the 64-bit vok.exe and driver. Those go to wine64 directly; a program run
# through `timeout` or the like still takes the long way, which works too.
if [ -x /usr/lib/wine/wine ] && [ -x /usr/lib/wine/wine64 ]; then
  wine() {
    case "${1:-}" in
      *.exe | *.EXE)
        local at machine
        at=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
        machine=$( [ -n "$at" ] && od -An -tx2 -j$((at + 4)) -N2 "$1" 2>/dev/null | tr -d ' ')
        if [ "$machine" = 8664 ]; then
          /usr/lib/wine/wine64 "$@"
          return
        fi
        ;;
    esac
    command wine "$@"
  }
fi

# Now and then the Linux loader asserts in Wine's own process teardown
# ("Inconsistency detected by ld.so: dl-fini.c"), after the program has done
# its work, and the run reports 127 in place of the program's exit code.
# wine_teardown_failed EXIT-CODE STDERR-FILE tells such a run.
wine_teardown_failed() { [ "$1" = 127 ] && grep -q 'Inconsistency detected by ld.so' "$2"; }
