#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, creating the
# prefix on first use. CMake uses this as the cross-compiling emulator.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/e2e-lib.sh"
usePrefix "${WINEPREFIX:-$here/build/windows/wineprefix}"
makePrefix || { echo "wine-run: the prefix $WINEPREFIX could not be made" >&2; exit 1; }
# The window tests name the X server of their test run through a file.
if [ -n "${KAVRIMOT_DISPLAY_FILE:-}" ]; then
  [ -s "$KAVRIMOT_DISPLAY_FILE" ] || { echo "wine-run: no X display in $KAVRIMOT_DISPLAY_FILE" >&2; exit 1; }
  DISPLAY=$(cat "$KAVRIMOT_DISPLAY_FILE")
  export DISPLAY KAVRIMOT_REQUIRE_WINDOW=1
fi
# A test case of the Google Test programs: Wine 8 itself sometimes crashes
# while the process ends after Media Foundation decoded through GStreamer (a
# segmentation fault in glibc's per-thread cache as an exiting thread shuts
# it down, after the program's last line). Such a run keeps its own result
# when the program had finished and reported every test passed; any other
# crash, and every failure, stands.
case " $* " in
  *" --gtest_filter="*) ;;
  *) exec wine "$@" ;;
esac
out=$(mktemp)
trap 'rm -f "$out"' EXIT
run() {
  set +e
  wine "$@" 2>&1 | tee "$out"
  status=${PIPESTATUS[0]}
  set -e
}
run "$@"
# A Google Test program prints its filter line before anything else, so a
# failed run with no output at all never reached the program: Wine ended it
# at launch (seen once in a few hundred runs, in 0.03 s). That run is made
# once more; a second such failure stands.
if [ "$status" != 0 ] && [ ! -s "$out" ]; then
  echo "wine-run: Wine ended the program with status $status before it printed anything; running it once more" >&2
  run "$@"
fi
if [ "$status" = 139 ] && grep -q '^\[  PASSED  \] ' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run: Wine crashed (SIGSEGV) in its own shutdown after every test had passed; the run counts as passed" >&2
  status=0
fi
exit "$status"
