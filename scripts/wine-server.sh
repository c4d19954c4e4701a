#!/usr/bin/env bash
# Keeps a Wine prefix's server alive for a run of Windows programs, so that
# each starts in a fraction of a second, optionally with an X server of the
# run's own:
#   scripts/wine-server.sh start [--display STATE_DIR]
#   scripts/wine-server.sh stop [--display STATE_DIR]
# The prefix is WINEPREFIX, by default the Windows build's own. start returns
# once a program runs under the new server and the prefix's services answer;
# with --display it first starts Xvfb on a free display (STATE_DIR/display
# holds ":N", STATE_DIR/pid its process id), and the server and the prefix's
# services (the desktop among them) get that display. ctest runs it as the
# setup and cleanup of every test under Wine, which names the display to
# wine-run.sh through KAVRIMOT_DISPLAY_FILE; every test that runs a Windows
# program in this prefix must require that fixture, since the start replaces
# the prefix's server and the stop ends it, with whatever runs in it.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$here/scripts/e2e-lib.sh"
usePrefix "${WINEPREFIX:-$here/build/windows/wineprefix}"

usage() {
  echo "usage: wine-server.sh start|stop [--display STATE_DIR]" >&2
  exit 2
}
action=${1:-}
state=
case "${2:-}" in
  --display) [ -n "${3:-}" ] || usage; state=$3 ;;
  "") ;;
  *) usage ;;
esac

case "$action" in
  start)
    if [ -n "$state" ]; then
      startDisplay "$state" detached || { echo "wine-server: no X display could be started" >&2; exit 1; }
      echo "Xvfb on $DISPLAY (pid $(cat "$state/pid"))"
    fi
    if ! startWineServer; then
      stopWineServer
      [ -z "$state" ] || stopDisplay "$state"
      echo "wine-server: the Wine server of $WINEPREFIX did not come up" >&2
      exit 1
    fi
    ;;
  stop)
    stopWineServer
    [ -z "$state" ] || stopDisplay "$state"
    ;;
  *) usage ;;
esac
