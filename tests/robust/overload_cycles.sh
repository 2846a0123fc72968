#!/bin/sh
# An overload whose target leads back to it under the same signature, at the
# prompt and in a file: the call fails with the overflow message instead of
# exhausting the native stack, so the program lives on, keeps what it had
# buffered for standard output and, at the prompt, saves the history.
. "$(dirname "$0")/common.sh"
overflow="PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls"

# The last entry gives f another target, which frees the overload that
# holds itself.
printf 'overload f iadd Int Int\noverload f f String\nprint "before\\n"\nf "x"\nprint "after\\n"\noverload f str String\n' >entries
timeout 60 "$QUELM" <entries >out 2>err
expect_status "prompt" $?
expect_output "prompt" out "> >>[map  _Int_Int proc]\n> >>[map  _Int_Int proc _String [...]]\n> before\n>>7\n> >>nil\nError $overflow: \n> after\n>>6\n> >>[map  _Int_Int proc _String proc]\n> "
cmp -s entries "$HOME/.quelm_history" || fail "prompt: the history file does not hold the entries"

# Two overloads handing the call to each other, in a file whose output is
# buffered: everything printed before the failure is there, then the report.
# The next file frees the cycle.
printf 'overload g iadd Int Int\noverload h g String\noverload g h String\nprint "before\\n"\nh "x"\n' >cycle.qm
printf 'overload g iadd String\n' >free.qm
timeout 60 "$QUELM" cycle.qm free.qm >out 2>err
expect_status "file" $?
expect_output "file" out "before\nerror in cycle.qm: $overflow\n"
finish
