#!/usr/bin/env bash
# Runs one libFuzzer target of tests/fuzz for as long as asked:
#   scripts/fuzz.sh [--no-build] TARGET [SECONDS]
# TARGET is the file name without .cpp (wav, ...); SECONDS defaults to 60.
# Builds the fuzz preset first (clang, address and undefined-behaviour
# sanitizers) unless --no-build is given. Starts from the committed seeds in
# tests/fuzz/corpus/TARGET/ and keeps what it learns in build/fuzz/corpus/;
# a finding is written to build/fuzz/findings/TARGET/ and fails the run.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=1
if [ "${1:-}" = --no-build ]; then
  build=0
  shift
fi
target=${1:?usage: fuzz.sh [--no-build] TARGET [SECONDS]}
seconds=${2:-60}

if [ $build = 1 ]; then
  scripts/deps.sh fuzz
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j 4 --target "fuzz_$target" >/dev/null
fi
program=build/fuzz/fuzz_$target
[ -x "$program" ] || { echo "fuzz: no target $target ($program)" >&2; exit 2; }

seeds=tests/fuzz/corpus/$target
learnt=build/fuzz/corpus/$target
findings=build/fuzz/findings/$target
mkdir -p "$seeds" "$learnt" "$findings"
log=build/fuzz/$target.log

# One process, bounded in time; a finding stops it with a non-zero status.
status=0
ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=0:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$learnt" "$seeds" >"$log" 2>&1 || status=$?

runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
if [ $status -ne 0 ]; then
  echo "fuzz $target: FINDING after ${runs:-?} runs (status $status); see $log and $findings/" >&2
  grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -5 >&2 || true
  exit 1
fi
echo "fuzz $target: ${runs:-?} runs in ${seconds}s, no finding"
