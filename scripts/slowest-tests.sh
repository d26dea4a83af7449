#!/usr/bin/env bash
# Prints the N slowest tests of the last ctest run in BUILD (seconds, name).
#   ./scripts/slowest-tests.sh BUILD [N]
set -euo pipefail
build=${1:?usage: slowest-tests.sh BUILD [N]}
count=${2:-10}
log="$build/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
echo "The $count slowest tests of the last run (seconds):"
# Each test's block names it ("3/91 Test: NAME") and ends with its time.
awk '/^[0-9]+\/[0-9]+ Test: / { name = $3 }
     /^Test time = / { printf "%8.1f  %s\n", $4, name }' "$log" |
  sort -rn | awk -v n="$count" 'NR <= n'
# (awk reads the whole list: head would stop early, and sort, killed by
# SIGPIPE, would fail the run under pipefail.)
