#!/usr/bin/env bash
# Masters the given files with the command line, building it first if needed.
#   scripts/master.sh FILE...
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/deps.sh" native
if [ ! -f "$root/build/linux/build.ninja" ]; then
  (cd "$root" && cmake --preset linux >/dev/null)
fi
cmake --build "$root/build/linux" --target kavrimot-master >/dev/null
exec "$root/build/linux/kavrimot-master" "$@"
