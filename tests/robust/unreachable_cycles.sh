#!/bin/sh
# Values that hold themselves and that nothing else holds any more are freed
# between top-level statements and between prompt entries, not only when the
# interpreter ends: a thousand statements, each dropping a list of 8192
# elements that holds itself (about 130 MB in all), run within an address
# space of 100 MB, in a script file and at the prompt. Under the sanitizers,
# whose own memory is not bounded here, only the output is checked.
. "$(dirname "$0")/common.sh"
limit=100000 # KiB
[ "$SANITIZED" = 1 ] && limit=unlimited

# SEP separates the commands of each statement; at the prompt, `nop` ends
# each entry so that its value, echoed, is short.
cycles() {
  awk -v sep="$1" -v end="$2" 'BEGIN {
    print "let s \"x\""
    for (i = 0; i < 13; i++) print "set s [sadd $s $s]"
    for (i = 0; i < 1000; i++) print "let l [runes $s]" sep "lset $l 0 $l" end
    print "print \"$1 $2\\n\" [llen $l] [seq [str [lget $l 0]] [str $l]]"
  }'
}
cycles "
" "" >cycles.qm
(ulimit -v $limit && exec "$QUELM" cycles.qm) >out 2>err
expect_status "file" $?
expect_output "file" out "8192 true\n"

cycles "; " "; nop" >cycles.in
(ulimit -v $limit && exec "$QUELM" <cycles.in) >out 2>err
expect_status "prompt" $?
if grep -q Error out; then fail "prompt: an entry failed: $(grep -m 1 Error out)"; fi
grep -q '8192 true$' out || fail "prompt: the last entry did not run: $(tail -c 200 out)"
finish
