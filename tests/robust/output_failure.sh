#!/bin/sh
# Standard output that fails while the program prints: a pipe whose reader
# has gone (quelm ... | head -n 1), a full disk (/dev/full), or no standard
# output at all. Writing fails, the failing print fails as a command, so a
# script that prints without end stops, and a rescuer sees the failure; the
# program is never killed by SIGPIPE and exits 0. What reports the failure on
# standard output is lost with it, so the first failure is also told once on
# standard error; a pipe whose reader has gone is not worth telling.
. "$(dirname "$0")/common.sh"

printf 'while {true} {print "line\\n"}\n' >endless.qm
printf 'print "next file runs\\n"\n' >next.qm
# The rescuer can see the failure: `p` writes its token to standard error,
# and an Error value's kind is 0x11.
printf 'rescue {p $1; return stopped}\nwhile {true} {print "line\\n"}\n' >rescued.qm
printf 'print "short\\n"\n' >short.qm

full="quelm: write standard output: No space left on device\n"
closed="quelm: write standard output: Bad file descriptor\n"

# A pipe closed early.
{ timeout 60 "$QUELM" endless.qm next.qm 2>err; echo $? >status; } | head -n 1 >out
expect_status "pipe" "$(cat status)"
expect_output "pipe" out "line\n"
expect_output "pipe, standard error" err ""

# A full disk: the failure is told once, though both files meet it.
timeout 60 "$QUELM" endless.qm next.qm >/dev/full 2>err
expect_status "full" $?
expect_output "full, standard error" err "$full"
timeout 60 "$QUELM" rescued.qm >/dev/full 2>err
expect_status "full, rescued" $?
grep -q '^(0x11,0x[0-9a-f]*) $' err || fail "full, rescued: the rescuer did not see the failure"
grep -v '^(0x' err >told
expect_output "full, rescued, told" told "$full"
# Met only when the output is flushed as the program ends.
timeout 60 "$QUELM" short.qm >/dev/full 2>err
expect_status "full, at the end" $?
expect_output "full, at the end, standard error" err "$full"

# No standard output, or one open for reading only.
timeout 60 "$QUELM" endless.qm next.qm >&- 2>err
expect_status "closed" $?
expect_output "closed, standard error" err "$closed"
timeout 60 "$QUELM" rescued.qm >&- 2>err
expect_status "closed, rescued" $?
grep -q '^(0x11,0x[0-9a-f]*) $' err || fail "closed, rescued: the rescuer did not see the failure"
timeout 60 "$QUELM" short.qm next.qm 1<short.qm 2>err
expect_status "read-only" $?
expect_output "read-only, standard error" err "$closed"
# No standard error either: `p` writes nothing, quietly.
timeout 60 "$QUELM" rescued.qm >&- 2>&-
expect_status "closed, no stderr" $?

# The same at the prompt, entries read from standard input.
printf 'while {true} {print "line\\n"}\nprint "after\\n"\n' >entries
{ timeout 60 "$QUELM" <entries 2>err; echo $? >status; } | head -n 1 >out
expect_status "prompt, pipe" "$(cat status)"
expect_output "prompt, pipe" out "> line\n"
expect_output "prompt, pipe, standard error" err ""
timeout 60 "$QUELM" <entries >/dev/full 2>err
expect_status "prompt, full" $?
expect_output "prompt, full, standard error" err "$full"
timeout 60 "$QUELM" <entries >&- 2>err
expect_status "prompt, closed" $?
expect_output "prompt, closed, standard error" err "$closed"
finish
