#!/bin/sh
# Runs one script test through the real binary and compares its output exactly.
#   run_script.sh QUELM_DIR TEST_DIR NAME
# NAME.qm        the script, run as `quelm NAME.qm [words of NAME.args]` from TEST_DIR
# NAME.in        instead of NAME.qm: fed to `quelm` (no file) on standard input
# NAME.out       expected standard output (required)
# NAME.err       expected standard error (optional; otherwise stderr is not compared)
# NAME.leaks    marks a test whose script builds reference cycles on purpose:
#               their memory is never reclaimed, so leak detection is off there
# The binary is found on PATH so that the program name a script sees is "quelm".
# HOME points at a fresh folder so no history file of the user is read or written.
set -u
bindir=$1 dir=$2 name=$3
PATH="$bindir:$PATH"; export PATH
cd "$dir" || exit 2
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
HOME="$tmp/home"; export HOME; mkdir -p "$HOME"
args=""
if [ -f "$name.leaks" ]; then
  ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"; export ASAN_OPTIONS
fi
[ -f "$name.args" ] && args=$(cat "$name.args")
if [ -f "$name.in" ]; then
  quelm <"$name.in" >"$tmp/out" 2>"$tmp/err"
else
  # shellcheck disable=SC2086
  quelm "$name.qm" $args </dev/null >"$tmp/out" 2>"$tmp/err"
fi
status=$?
fail=0
if [ "$status" -ne 0 ]; then echo "exit status $status (expected 0)"; fail=1; fi
if ! cmp -s "$tmp/out" "$name.out"; then
  echo "--- standard output differs (expected vs actual):"
  diff "$name.out" "$tmp/out" | head -n 60
  fail=1
fi
if [ -f "$name.err" ] && ! cmp -s "$tmp/err" "$name.err"; then
  echo "--- standard error differs (expected vs actual):"
  diff "$name.err" "$tmp/err" | head -n 30
  fail=1
fi
if [ "$fail" -ne 0 ] && [ -s "$tmp/err" ] && [ ! -f "$name.err" ]; then
  echo "--- standard error:"; head -n 20 "$tmp/err"
fi
exit $fail
