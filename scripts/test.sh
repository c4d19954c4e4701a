#!/usr/bin/env bash
# Builds every preset and runs every test: native, sanitizers, and the Windows
# build under Wine (with the window program's end-to-end run).
#   scripts/test.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
scripts/deps.sh all

status=0
for preset in linux linux-asan windows; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  if ! ctest --preset "$preset"; then
    status=1
  fi
done

if [ -x scripts/e2e-window.sh ] && [ -f build/windows/kavrimot-mastering.exe ]; then
  echo "== window end to end"
  if ! scripts/e2e-window.sh "$root/build/windows"; then
    status=1
  fi
fi

# Stop the Windows build's Wine server, if a test left it running.
WINEPREFIX="$root/build/windows/wineprefix" wineserver -k 2>/dev/null || true
exit $status
