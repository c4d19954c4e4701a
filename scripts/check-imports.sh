#!/usr/bin/env bash
# Checks that each Windows executable imports only KERNEL32.dll and the C
# runtime: every other system function is looked up by name at run time.
#   scripts/check-imports.sh EXE...
set -euo pipefail
status=0
for exe in "$@"; do
  names=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p')
  [ -n "$names" ] || { echo "$exe: no import table read" >&2; status=1; continue; }
  extra=$(echo "$names" | grep -viE '^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$' || true)
  if [ -n "$extra" ]; then
    echo "$exe imports $(echo $extra)" >&2
    status=1
  else
    echo "$(basename "$exe"): $(echo $names)"
  fi
done
exit $status
