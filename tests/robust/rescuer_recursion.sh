#!/bin/sh
# Rescuers that recurse without end. While a rescuer runs, the frame limit is
# the higher one (10000 frames), and reaching it fails with the overflow
# message: the recursion ends in bounded time and the script goes on.
. "$(dirname "$0")/common.sh"
overflow="PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls"

# A rescuer that calls a procedure calling itself.
printf 'to r {r}\nto go {rescue {r}; fail first}\ngo\nprint "go gave: $RESULT\\n"\n' >calls.qm
timeout 60 "$QUELM" calls.qm >out 2>err
expect_status "calls" $?
expect_output "calls" out "Rescuing.\ngo gave: $overflow\n"

# A procedure whose rescuer calls the procedure again, which fails again: each
# failure runs a rescuer, one inside the other, until the limit. Each level
# takes three frames (the command, the body and the rescuer's own).
printf 'to f {rescue {f}; fail x}\nf\nprint "f gave: $RESULT\\n"\n' >again.qm
timeout 60 "$QUELM" again.qm >out 2>err
expect_status "again" $?
sort out | uniq -c | sed 's/^ *//' >counts
expect_output "again" counts "3332 Rescuing.\n1 f gave: $overflow\n"

# The same at the prompt, where the global frame keeps the procedure: the
# next entry runs normally.
printf 'to f {rescue {f}; fail x}\nf\nprint "after\\n"\n' >entries
timeout 60 "$QUELM" <entries >out 2>err
expect_status "prompt" $?
tail -n 3 out >last
expect_output "prompt" last "> after\n>>6\n> "
finish
