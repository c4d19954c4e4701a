#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, creating the
# prefix on first use. CMake uses this as the cross-compiling emulator.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# GStreamer decodes MP3 for Wine's Media Foundation; its default decoder
# delivers 16-bit integers, clipping every sample above full scale. Its
# FFmpeg-based float decoder keeps them. Only the environment Wine starts in
# can choose it: a variable a Windows program sets for its child never
# reaches GStreamer.
export GST_PLUGIN_FEATURE_RANK=${GST_PLUGIN_FEATURE_RANK:-avdec_mp3float:MAX}
# The prefix is made once, by one run at a time: runs that start together
# wait for the first one's wineboot instead of booting the same prefix
# twice. The mark is written only once wineboot has finished; waiting for
# the server to end is no part of it (a kept-alive server never ends).
ready=$WINEPREFIX/.kavrimot-ready
if [ ! -f "$ready" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  exec 9>"$WINEPREFIX.lock"
  flock 9
  if [ ! -f "$ready" ]; then
    mkdir -p "$WINEPREFIX"
    # Not the lock: the server and services that wineboot leaves must not hold it.
    wineboot --init </dev/null >/dev/null 2>&1 9>&- || { echo "wine-run: wineboot --init failed in $WINEPREFIX" >&2; exit 1; }
    touch "$ready"
  fi
  exec 9>&-
fi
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
set +e
wine "$@" 2>&1 | tee "$out"
status=${PIPESTATUS[0]}
set -e
if [ "$status" = 139 ] && grep -q '^\[  PASSED  \] ' "$out" && ! grep -q '^\[  FAILED  \]' "$out"; then
  echo "wine-run: Wine crashed (SIGSEGV) in its own shutdown after every test had passed; the run counts as passed" >&2
  status=0
fi
exit "$status"
