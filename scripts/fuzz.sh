#!/usr/bin/env bash
# Longer runs of the fuzz targets than CI's minute each.
set -euo pipefail

usage() {
  cat <<'EOF'
Usage: scripts/fuzz.sh --minutes N [options] [TARGET...]

Builds the libFuzzer targets (CMake preset "fuzz", in build/fuzz) when
something changed, then runs each TARGET in turn for N minutes; without
TARGET, every target in tests/fuzz. Targets are named as in tests/fuzz,
with or without the "_fuzz" suffix: archive_walk, filter_definitions,
filter_vm, html_text, lz_decoder, ppm, translations.

Each run starts from the committed corpus (tests/fuzz/corpus/TARGET) and
from seeds the packer makes now (tests/fuzz/make_seeds.sh), with the
target's dictionary (tests/fuzz/TARGET.dict) and libFuzzer options
(tests/fuzz/TARGET.options) when it has them. Inputs that
reach new coverage are written to a scratch folder, never into the
repository (unless --merge is given). An input that crashes, leaks, times
out (20 s) or runs out of memory (4 GiB) is saved in
build/fuzz/fuzz-artifacts/ as TARGET-crash-..., TARGET-timeout-..., and so
on; a target's run ends at its first finding.

At the end it prints per target: executions, executions per second, the
seconds it ran, the coverage libFuzzer reported last (cov: edges reached,
ft: features) and the findings.

Options:
  --minutes N       minutes per target (required; 0.5 is half a minute)
  --corpus-out DIR  keep the new inputs in DIR/TARGET instead of a
                    temporary folder that is removed at the end
  --merge           afterwards, add what the run found to the committed
                    corpus tests/fuzz/corpus/TARGET, minimised (libFuzzer
                    -merge=1: an input goes in only when it adds coverage)
  --no-build        run the targets as they are built
  --jobs N          build jobs (default 2)
  -h, --help        this text

Environment: VOK_FUZZ_NICE, the nice level of the runs (default 10);
VOK_FUZZ_ARGS, more libFuzzer options (for example "-seed=1").

Exit status: 0 when no target found anything, 1 when one did, 2 for a
usage or build error.
EOF
}

root=$(cd "$(dirname "$0")/.." && pwd)
minutes=""
corpusOut=""
merge=0
build=1
jobs=2
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --minutes) minutes=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --minutes=*) minutes=${1#*=}; shift ;;
    --corpus-out) corpusOut=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --corpus-out=*) corpusOut=${1#*=}; shift ;;
    --merge) merge=1; shift ;;
    --no-build) build=0; shift ;;
    --jobs) jobs=${2:-}; shift 2 || { usage >&2; exit 2; } ;;
    --jobs=*) jobs=${1#*=}; shift ;;
    -h | --help) usage; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
    *) targets+=("${1%_fuzz}"); shift ;;
  esac
done
if ! [[ "$minutes" =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "fuzz.sh: --minutes N is required (a number)" >&2
  exit 2
fi
seconds=$(awk -v m="$minutes" 'BEGIN { s = int(m * 60 + 0.5); print s < 1 ? 1 : s }')

cd "$root"
fuzzBuild="$root/build/fuzz"
if [ "$build" = 1 ]; then
  { [ -f "$fuzzBuild/build.ninja" ] || cmake --preset fuzz >/dev/null; } || exit 2
  cmake --build --preset fuzz -j "$jobs" >/dev/null || { echo "fuzz.sh: the fuzz build failed" >&2; exit 2; }
fi

if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    targets+=("${name%_fuzz}")
  done
fi
for t in "${targets[@]}"; do
  if [ ! -x "$fuzzBuild/tests/fuzz/${t}_fuzz" ]; then
    echo "fuzz.sh: no target $t (looked for $fuzzBuild/tests/fuzz/${t}_fuzz)" >&2
    exit 2
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
[ -n "$corpusOut" ] || corpusOut="$work/new"
mkdir -p "$corpusOut"
corpusOut=$(cd "$corpusOut" && pwd)
artifacts="$fuzzBuild/fuzz-artifacts"
mkdir -p "$artifacts"
bash tests/fuzz/make_seeds.sh "$fuzzBuild/vok" "$work/seeds"

read -r -a extraArgs <<<"${VOK_FUZZ_ARGS:-}"
results=()
status=0
for t in "${targets[@]}"; do
  binary="$fuzzBuild/tests/fuzz/${t}_fuzz"
  out="$corpusOut/$t"
  mkdir -p "$out"
  inputs=("$out")
  [ -d "$work/seeds/$t" ] && inputs+=("$work/seeds/$t")
  [ -d "tests/fuzz/corpus/$t" ] && inputs+=("tests/fuzz/corpus/$t")
  options=()
  [ -f "tests/fuzz/$t.dict" ] && options+=("-dict=tests/fuzz/$t.dict")
  # The target's own libFuzzer options, one a line; after the common ones, so they win.
  [ -f "tests/fuzz/$t.options" ] && mapfile -t -O "${#options[@]}" options < <(grep -Ev '^(#|$)' "tests/fuzz/$t.options")
  log="$work/$t.log"
  before=$(ls "$artifacts" | grep "^$t-" | sort || true)
  echo "fuzz.sh: $t for ${seconds}s (log: $log while it runs)" >&2
  start=$(date +%s)
  rc=0
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" nice -n "${VOK_FUZZ_NICE:-10}" "$binary" \
    -artifact_prefix="$artifacts/$t-" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=4096 \
    -detect_leaks=0 -print_final_stats=1 "${options[@]}" "${extraArgs[@]}" "${inputs[@]}" >"$log" 2>&1 || rc=$?
  elapsed=$(($(date +%s) - start))
  after=$(ls "$artifacts" | grep "^$t-" | sort || true)
  found=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | grep . || true)

  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  [ -n "$execs" ] || execs=$(grep -oE '^#[0-9]+' "$log" | tail -n 1 | tr -d '#')
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  [ -n "$rate" ] || rate=$(grep -oE 'exec/s: [0-9]+' "$log" | tail -n 1 | sed 's/exec\/s: //')
  cov=$(grep -oE 'cov: [0-9]+' "$log" | tail -n 1 | sed 's/cov: //')
  ft=$(grep -oE 'ft: [0-9]+' "$log" | tail -n 1 | sed 's/ft: //')
  if [ -n "$found" ] || [ "$rc" != 0 ]; then
    status=1
    findings=$(printf '%s' "$found" | sed "s|^|$artifacts/|" | tr '\n' ' ')
    [ -n "$findings" ] || findings="exit code $rc, no artifact (see the log below)"
    echo "---- $t: the end of its log" >&2
    grep -vE '^(#[0-9]+|INFO:|MS:|Dictionary:)' "$log" | tail -n 40 >&2 || true
  else
    findings="none"
  fi
  results+=("$(printf '%-20s %12s %9s %7s %7s %8s  %s' "$t" "${execs:-?}" "${rate:-?}" "$elapsed" "${cov:-?}" "${ft:-?}" "$findings")")

  if [ "$merge" = 1 ] && [ -z "$found" ] && [ "$rc" = 0 ]; then
    mkdir -p "tests/fuzz/corpus/$t"
    ls "tests/fuzz/corpus/$t" | sort >"$work/$t.had"
    ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" nice -n "${VOK_FUZZ_NICE:-10}" "$binary" -merge=1 -max_len=65536 \
      -timeout=20 -rss_limit_mb=4096 -detect_leaks=0 "tests/fuzz/corpus/$t" "$out" >"$work/$t.merge.log" 2>&1 ||
      { echo "fuzz.sh: merging $t failed, see:" >&2; tail -n 20 "$work/$t.merge.log" >&2; status=1; }
    added=$(ls "tests/fuzz/corpus/$t" | sort | comm -13 "$work/$t.had" - | wc -l)
    echo "fuzz.sh: $t: $added new inputs in tests/fuzz/corpus/$t" >&2
  fi
done

printf '\n%-20s %12s %9s %7s %7s %8s  %s\n' target executions exec/s seconds cov ft findings
for line in "${results[@]}"; do printf '%s\n' "$line"; done
[ "$corpusOut" = "$work/new" ] || echo "new inputs: $corpusOut/TARGET"
exit $status
