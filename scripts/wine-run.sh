#!/usr/bin/env bash
# Runs a Windows program under Wine in the build's own prefix, creating the
# prefix on first use. CMake uses this as the cross-compiling emulator.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEPREFIX=${WINEPREFIX:-$here/build/windows/wineprefix}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot --init >/dev/null 2>&1 || true
  wineserver -w || true
fi
# The window tests name the X server of their test run through a file.
if [ -n "${KAVRIMOT_DISPLAY_FILE:-}" ]; then
  [ -s "$KAVRIMOT_DISPLAY_FILE" ] || { echo "wine-run: no X display in $KAVRIMOT_DISPLAY_FILE" >&2; exit 1; }
  DISPLAY=$(cat "$KAVRIMOT_DISPLAY_FILE")
  export DISPLAY KAVRIMOT_REQUIRE_WINDOW=1
fi
exec wine "$@"
