#!/bin/sh
# Ctrl-C (a SIGINT) at the prompt stops the running entry within a moment,
# however long each of its commands takes: an endless loop of sorts of a long
# list, and one print of a value whose printed form could never be finished.
# Each time the prompt goes on; at the end of its input it ends as usual.
# A SIGINT while the prompt waits for input ends it in order.
. "$(dirname "$0")/common.sh"
mkfifo in
"$QUELM" <in >out 2>err &
pid=$!
exec 3>in

now() { date +%s%N; }
# settle CASE N TEXT: waits (up to 20 s) until N lines of the output hold TEXT.
settle() {
  n=0
  while [ "$(grep -cF -- "$3" out)" -lt "$2" ]; do
    n=$((n + 1))
    if [ "$n" -gt 400 ]; then
      fail "$1: timed out waiting for \"$3\""
      kill -KILL "$pid" 2>/dev/null
      finish
    fi
    sleep 0.05
  done
}
# interrupt CASE ENTRY N: runs ENTRY, sends SIGINT while it runs, and checks
# that the N-th failure reached the output within 3 s of the signal.
interrupt() {
  printf '%s\n' "$2" >&3
  sleep 0.2
  start=$(now)
  kill -INT "$pid"
  settle "$1" "$3" "Error interrupted:"
  ms=$((($(now) - start) / 1000000))
  [ "$ms" -lt 3000 ] || fail "$1: stopped after $ms ms"
}

printf '%s\n' 'let s "ab"' 'let i 1' 'while {ilt $i 17} {set s [sadd $s $s]; inc i}' \
  'let big [runes $s]' 'let x 1' 'set i 0' 'while {ilt $i 40} {set x [list $x $x]; inc i}' \
  'print "ready\n"' >&3
settle "setup" 1 "ready"
interrupt "lsort in a loop" 'while {true} {lsort $big}' 1
interrupt "print of a shared value" 'print "$1" $x' 2
printf '%s\n' 'iadd 2 2' >&3
settle "after" 1 ">>4"
exec 3>&-
wait "$pid"
expect_status "end" $?
[ -s err ] && fail "standard error: $(head -c 300 err)"

# A SIGINT while the prompt waits for input ends the session as Ctrl-C does
# on a terminal: "Aborted", status 0, the history saved.
# (A shell starts a background job with SIGINT ignored, which the program
# keeps: it is started here with SIGINT as a terminal's job has it.)
rm -f in "$HOME/.quelm_history"
mkfifo in
env --default-signal=INT "$QUELM" <in >out 2>err &
pid=$!
exec 3>in
printf '%s\n' 'iadd 20 22' >&3
settle "waiting" 1 ">>42"
sleep 0.2
kill -INT "$pid"
wait "$pid"
expect_status "sigint while waiting" $?
exec 3>&-
grep -q '> Aborted$' out || fail "sigint while waiting: no Aborted in: $(head -c 300 out)"
grep -qx 'iadd 20 22' "$HOME/.quelm_history" 2>/dev/null ||
  fail "sigint while waiting: the history file does not hold the entry"
finish
