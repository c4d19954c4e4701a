#!/usr/bin/env bash
# Builds every preset and runs every test: native, under the address and
# undefined-behaviour sanitizers, the threaded tests under the thread
# sanitizer, the Windows build under Wine (window tests under their own
# Xvfb, then the window program's end-to-end run), and each fuzz target for
# a bounded time.
#   scripts/test.sh
# KAVRIMOT_FUZZ_SECONDS sets the fuzzing time per target (60).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/deps.sh all

# Builds and test runs share the machine: at most 4 jobs.
jobs=$(nproc)
[ "$jobs" -le 4 ] || jobs=4

status=0
for preset in linux linux-asan linux-tsan windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  if ! ctest --preset "$preset" -j "$jobs"; then
    status=1
  fi
done

# Every fuzz target at once, each for a bounded time, under the address and
# undefined-behaviour sanitizers.
echo "== fuzz"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
fuzzers=()
for program in build/fuzz/fuzz_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  scripts/fuzz.sh --no-build "${program##*/fuzz_}" "${KAVRIMOT_FUZZ_SECONDS:-60}" &
  fuzzers+=($!)
done
[ ${#fuzzers[@]} -gt 0 ] || { echo "no fuzz target built" >&2; status=1; }
for pid in "${fuzzers[@]}"; do
  wait "$pid" || status=1
done

if [ -x scripts/e2e-window.sh ] && [ -f build/windows/kavrimot-mastering.exe ]; then
  echo "== window end to end"
  if ! scripts/e2e-window.sh "$root/build/windows"; then
    status=1
  fi
fi

# Stop the Windows build's Wine server, if a test left it running.
scripts/wine-server.sh stop
exit $status
