# Shared by the robustness tests, each run as: sh TEST.sh QUELM SANITIZED
# QUELM is the program; SANITIZED is 1 in a build with the sanitizers. A test
# works in a fresh temporary folder (with HOME inside it), reports each case
# that goes wrong and exits non-zero if any did.
set -u
QUELM=$1
case $QUELM in /*) ;; *) QUELM=$(pwd)/$QUELM ;; esac
SANITIZED=${2:-0}
ROBUST=$(cd "$(dirname "$0")" && pwd)
tmp=$(mktemp -d) || exit 2
trap 'chmod -R u+rwx "$tmp" 2>/dev/null; rm -rf "$tmp"' EXIT
cd "$tmp" || exit 2
HOME="$tmp/home"
export HOME
mkdir -p "$HOME"
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# expect_status CASE STATUS: the program must have exited by itself with 0.
expect_status() {
  if [ "$2" -gt 128 ]; then
    fail "$1: killed by signal $(($2 - 128))"
  elif [ "$2" -ne 0 ]; then
    fail "$1: exit status $2"
  fi
}

# expect_output CASE FILE EXPECTED: FILE must hold exactly EXPECTED (printf
# escapes allowed).
expect_output() {
  printf "$3" >"$tmp/expected"
  if ! cmp -s "$2" "$tmp/expected"; then
    fail "$1: output differs (expected vs actual):"
    diff "$tmp/expected" "$2" | head -n 20
  fi
}

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures case(s) failed"
    exit 1
  fi
  exit 0
}
