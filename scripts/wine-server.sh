#!/usr/bin/env bash
# Keeps the Windows build's Wine server alive for a test run, so that each
# test's Windows process starts in a fraction of a second:
#   scripts/wine-server.sh start|stop
# Only this build's own prefix is touched. ctest runs it as the setup and
# cleanup of the tests under Wine, with the display of the run's X server
# named by KAVRIMOT_DISPLAY_FILE (see wine-run.sh); every test that runs a
# Windows program in this prefix must require that fixture, since the start
# replaces the prefix's server and the stop ends it, with whatever runs in it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}

fail() {
  echo "wine-server: $*" >&2
  exit 1
}

# Runs a trivial program in the prefix and tells whether it really ran: a
# Wine process whose server goes away under it ends with code 0 and prints
# nothing, so its exit code alone proves nothing. Its output goes to a file:
# the prefix's services started by it keep their starter's output open.
ranInPrefix() {
  local out
  out=$(mktemp)
  "$here/scripts/wine-run.sh" cmd /c echo kavrimot-ready </dev/null >"$out" 2>&1 || true
  local ok=1
  grep -q kavrimot-ready "$out" && ok=0
  rm -f "$out"
  return $ok
}

case "${1:-}" in
  start)
    # Creates the prefix on first use, like every Wine run of the tests
    # (wine-run.sh marks it made once wineboot has finished).
    "$here/scripts/wine-run.sh" cmd /c exit 0 </dev/null >/dev/null 2>&1 || true
    [ -f "$WINEPREFIX/.kavrimot-ready" ] || fail "the prefix $WINEPREFIX could not be made"
    # The server left by the listing of the tests (or by an interrupted
    # run) goes; then one that stays until stop. A program started in the
    # prefix meanwhile starts a server of its own, and then this one finds
    # the prefix taken (code 2): that one goes too, a bounded number of times.
    started=
    for _ in 1 2 3 4 5; do
      wineserver -k 2>/dev/null || true
      wineserver -w 2>/dev/null || true
      if wineserver -p </dev/null >/dev/null 2>&1; then
        started=1
        break
      fi
    done
    [ -n "$started" ] || fail "another Wine server keeps taking $WINEPREFIX"
    # The first program of a server starts the prefix's services, which live
    # as long as the server and keep the starter's output open: start them
    # here, with none, so that no test's output stays open after it ends,
    # and make sure a program runs before any test does.
    ranInPrefix || fail "no Windows program runs under the new server of $WINEPREFIX"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: wine-server.sh start|stop" >&2
    exit 2
    ;;
esac
