#!/bin/sh
# Standard output that fails while the program prints: a pipe whose reader
# has gone (quelm ... | head -n 1), a full disk (/dev/full), or no standard
# output at all. Writing fails, the failing print fails as a command, so a
# script that prints without end stops, and a rescuer sees the failure; the
# program is never killed by SIGPIPE and exits 0.
. "$(dirname "$0")/common.sh"

printf 'while {true} {print "line\\n"}\n' >endless.qm
printf 'print "next file runs\\n"\n' >next.qm
# The rescuer can see the failure: `p` writes its token to standard error,
# and an Error value's kind is 0x11.
printf 'rescue {p $1; return stopped}\nwhile {true} {print "line\\n"}\n' >rescued.qm
printf 'print "short\\n"\n' >short.qm

# A pipe closed early.
{ timeout 60 "$QUELM" endless.qm next.qm; echo $? >status; } | head -n 1 >out
expect_status "pipe" "$(cat status)"
expect_output "pipe" out "line\n"

# A full disk.
timeout 60 "$QUELM" endless.qm next.qm >/dev/full 2>err
expect_status "full" $?
if [ -s err ]; then fail "full: wrote to standard error:"; head -n 5 err; fi
timeout 60 "$QUELM" rescued.qm >/dev/full 2>err
expect_status "full, rescued" $?
grep -q '^(0x11,0x[0-9a-f]*) $' err || fail "full, rescued: the rescuer did not see the failure"
timeout 60 "$QUELM" short.qm >/dev/full 2>err
expect_status "full, at the end" $?

# No standard output.
timeout 60 "$QUELM" endless.qm next.qm >&- 2>err
expect_status "closed" $?
timeout 60 "$QUELM" rescued.qm >&- 2>err
expect_status "closed, rescued" $?
grep -q '^(0x11,0x[0-9a-f]*) $' err || fail "closed, rescued: the rescuer did not see the failure"
# No standard error either: `p` writes nothing, quietly.
timeout 60 "$QUELM" rescued.qm >&- 2>&-
expect_status "closed, no stderr" $?

# The same at the prompt, entries read from standard input.
printf 'while {true} {print "line\\n"}\nprint "after\\n"\n' >entries
{ timeout 60 "$QUELM" <entries; echo $? >status; } | head -n 1 >out
expect_status "prompt, pipe" "$(cat status)"
expect_output "prompt, pipe" out "> line\n"
timeout 60 "$QUELM" <entries >/dev/full
expect_status "prompt, full" $?
timeout 60 "$QUELM" <entries >&-
expect_status "prompt, closed" $?
finish
