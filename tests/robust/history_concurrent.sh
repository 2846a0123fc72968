#!/bin/sh
# Prompt sessions that run at the same time share one history file: each
# saves, under a lock, what the file holds by then with its own lines after
# it, so none of them loses another's. Twenty sessions start on one history
# file, all load it, then each is given one line and they end together: the
# file holds the old entries and all twenty lines, each once, and nothing is
# left beside it.
. "$(dirname "$0")/common.sh"
sessions=20
printf 'old 1\nold 2\n' >"$HOME/.quelm_history"

# Each session gets its line at once, and its input ends when the file "go"
# appears: that is made once every session has run its line, so each has
# loaded the history file before any of them saves it.
i=1
while [ "$i" -le "$sessions" ]; do
  {
    echo "iadd $i $i"
    n=0
    until [ -e go ] || [ "$n" -gt 1200 ]; do
      n=$((n + 1))
      sleep 0.05
    done
  } | "$QUELM" >"out$i" 2>"err$i" &
  echo $! >"pid$i"
  i=$((i + 1))
done
n=0
until [ "$(cat out* | grep -c '>>')" -ge "$sessions" ]; do
  n=$((n + 1))
  [ "$n" -gt 1200 ] && { fail "the sessions did not all start"; break; }
  sleep 0.05
done
touch go
i=1
while [ "$i" -le "$sessions" ]; do
  wait "$(cat "pid$i")"
  expect_status "session $i" $?
  rm "pid$i"
  expect_output "session $i, output" "out$i" "> >>$((i + i))\n> "
  i=$((i + 1))
done

{
  printf 'old 1\nold 2\n'
  i=1
  while [ "$i" -le "$sessions" ]; do
    echo "iadd $i $i"
    i=$((i + 1))
  done
} >expected.sorted
sort "$HOME/.quelm_history" >got.sorted
sort -o expected.sorted expected.sorted
cmp -s got.sorted expected.sorted || {
  fail "the history file does not hold every session's line once (expected vs actual, sorted):"
  diff expected.sorted got.sorted | head -n 30
}
[ "$(head -n 2 "$HOME/.quelm_history")" = "$(printf 'old 1\nold 2')" ] || fail "the old entries are not first"
[ "$(ls -A "$HOME")" = ".quelm_history" ] || fail "files left beside the history: $(ls -A "$HOME")"
finish
