# Sourced by the end-to-end scripts: runs the tool under test, natively or under Wine.
set -euo pipefail
# Folders the tests make are writable by their owner only, whatever the
# caller's mask: the module refuses to install elevated into one that any
# user may change, and Wine runs everything elevated.
umask 022
VOK_BIN=${1:?path of the vok binary}
case "$VOK_BIN" in
  *.exe)
    . "$(dirname "${BASH_SOURCE[0]}")/../../scripts/wine-env.sh"
    # A run that Wine's teardown failed (wine-env.sh) is repeated once; an
    # extraction repeats with -o+ so that the files the first run wrote do
    # not turn into questions.
    vok() {
      local err rc=0
      err=$(mktemp)
      wine "$VOK_BIN" "$@" 2>"$err" || rc=$?
      if wine_teardown_failed "$rc" "$err"; then
        echo "note: Wine's loader failed at exit; running again: vok $*" >&2
        rc=0
        case "${1:-}" in
          x|e) wine "$VOK_BIN" "$1" -o+ "${@:2}" 2>"$err" || rc=$? ;;
          *) wine "$VOK_BIN" "$@" 2>"$err" || rc=$? ;;
        esac
      fi
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    }
    ;;
  *) vok() { "$VOK_BIN" "$@"; } ;;
esac
WORK=$(mktemp -d)
cleanup() { chmod -R u+w "$WORK" 2>/dev/null || true; rm -rf "$WORK"; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs the tool and checks its exit code: expect_exit CODE args...
expect_exit() {
  local want=$1; shift
  local got=0
  vok "$@" >"$WORK/out.log" 2>"$WORK/err.log" </dev/null || got=$?
  if [ "$got" != "$want" ]; then
    cat "$WORK/out.log" "$WORK/err.log" >&2
    fail "vok $* exited with $got, expected $want"
  fi
}
# A varied tree: nested and empty folders, 0-byte files, names with spaces,
# Greek, CJK and beyond-BMP characters, a read-only file, times with 100 ns.
make_tree() {
  local t=$1
  mkdir -p "$t/docs/deep/deeper" "$t/empty folder" "$t/λόγος" "$t/文件夹"
  printf 'hello, world\n' >"$t/hello.txt"
  : >"$t/zero.bin"
  : >"$t/docs/deep/deeper/also zero"
  head -c 200000 /dev/urandom >"$t/docs/random.bin"
  printf 'name with spaces\n' >"$t/docs/a file with spaces.txt"
  printf 'greek\n' >"$t/λόγος/αβγ δέ.txt"
  printf 'cjk\n' >"$t/文件夹/中文名.txt"
  printf 'emoji\n' >"$t/docs/smile 😀 𝄞.txt"
  printf 'read only\n' >"$t/docs/readonly.txt"
  local i=0
  while IFS= read -r -d '' f; do
    i=$((i + 1))
    touch -h -d "2021-05-0$((i % 9 + 1)) 07:08:0$((i % 10)).$(printf '%07d' $((i * 1234567 % 10000000)))" "$f"
  done < <(find "$t" -type f -print0)
  chmod a-w "$t/docs/readonly.txt"
}
# One line per file: path, size, mode, modification time to the 100 ns.
describe_files() {
  (cd "$1" && find . -type f -print0 | sort -z | xargs -0 stat -c '%n %s %a %.7Y') 
}
describe_dirs() {
  (cd "$1" && find . -mindepth 1 -type d | sort)
}
