#!/bin/sh
# Runs every script example of a guide through the program and compares what
# it prints with the output block shown after it, so the guide cannot drift
# from the program. Each example runs as a file named example.qm in a fresh
# folder, which is the name failure reports show, with $1 being "quelm".
#   check_guide.sh QUELM GUIDE.md [optional]
# Without "optional", a guide without any script example is an error.
set -u
quelm=$1 guide=$2 optional=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
# Found on PATH, so that the program name a script sees is "quelm".
PATH="$(cd "$(dirname "$quelm")" && pwd):$PATH"
export PATH
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
HOME="$tmp"; export HOME
awk -v dir="$tmp" -v only=quelm -f "$here/extract_examples.awk" "$guide" || exit 2
fail=0 count=0
for qm in "$tmp"/*.qm; do
  [ -e "$qm" ] || continue
  n=$(basename "$qm" .qm)
  line=$(cat "$tmp/$n.line")
  count=$((count + 1))
  if [ ! -f "$tmp/$n.out" ]; then
    echo "$guide:$line: the example has no output block"
    fail=1
    continue
  fi
  mkdir "$tmp/run$n"
  cp "$qm" "$tmp/run$n/example.qm"
  (cd "$tmp/run$n" && quelm example.qm </dev/null >"$tmp/$n.actual" 2>"$tmp/$n.err")
  if ! cmp -s "$tmp/$n.out" "$tmp/$n.actual"; then
    echo "$guide:$line: the output differs (expected vs actual):"
    diff "$tmp/$n.out" "$tmp/$n.actual" | head -n 40
    fail=1
  fi
done
if [ "$count" -eq 0 ] && [ "$optional" != optional ]; then
  echo "$guide: no examples found"
  exit 1
fi
echo "$guide: $count examples run"
exit $fail
