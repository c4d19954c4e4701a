#!/usr/bin/env bash
# Fails when a file of scripts/ is missing from the README's table of
# commands (a row that begins with its path).
#   tests/support/readme-lists-every-script.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: readme-lists-every-script.sh SOURCE_DIR}
missing=0
for script in "$root"/scripts/*; do
  name=scripts/${script##*/}
  if ! grep -q "^| \`$name[\` ]" "$root/README.md"; then
    echo "README.md has no row for $name" >&2
    missing=1
  fi
done
exit $missing
