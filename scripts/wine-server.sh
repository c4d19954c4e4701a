#!/usr/bin/env bash
# Keeps the Windows build's Wine server alive for a test run, so that each
# test's Windows process starts in a fraction of a second:
#   scripts/wine-server.sh start|stop
# Only this build's own prefix is touched. ctest runs it as the setup and
# cleanup of the tests under Wine, with the display of the run's X server
# named by KAVRIMOT_DISPLAY_FILE (see wine-run.sh).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
case "${1:-}" in
  start)
    # Creates the prefix on first use, like every Wine run of the tests.
    "$here/scripts/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    # The server left by the listing of the tests (or by an interrupted
    # run) goes; then one that stays until stop.
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    wineserver -p </dev/null >/dev/null 2>&1
    # The first program of a server starts the prefix's services, which live
    # as long as the server and keep the starter's output open: start them
    # here, with none, so that no test's output stays open after it ends.
    "$here/scripts/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
