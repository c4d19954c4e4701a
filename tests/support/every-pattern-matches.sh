#!/usr/bin/env bash
# Fails when a Google Test filter pattern names no test of the program: a
# list of tests that has kept the name of one renamed or removed.
#   tests/support/every-pattern-matches.sh PROGRAM PATTERN...
set -euo pipefail
program=${1:?usage: every-pattern-matches.sh PROGRAM PATTERN...}
shift
missing=0
for pattern in "$@"; do
  if ! "$program" --gtest_list_tests --gtest_filter="$pattern" | grep -q '^  '; then
    echo "no test matches $pattern" >&2
    missing=1
  fi
done
[ $missing = 0 ] && echo "each of the $# patterns names a test"
exit $missing
