#!/bin/sh
# Runs a program and compares its standard output with a file, exactly.
#   expect_output.sh EXPECTED PROGRAM [ARG...]
set -u
expected=$1
shift
tmp=$(mktemp) || exit 2
trap 'rm -f "$tmp"' EXIT
"$@" >"$tmp"
status=$?
fail=0
if [ "$status" -ne 0 ]; then echo "exit status $status (expected 0)"; fail=1; fi
if ! cmp -s "$expected" "$tmp"; then
  echo "--- standard output differs (expected vs actual):"
  diff "$expected" "$tmp" | head -n 60
  fail=1
fi
exit $fail
