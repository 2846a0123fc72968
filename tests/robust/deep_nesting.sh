#!/bin/sh
# Brackets, braces and getters nested 100,000 deep: the parser gives up with
# "Nesting too deep" instead of exhausting the native stack, in a script file
# (and the next file still runs) and at the prompt.
. "$(dirname "$0")/common.sh"

# nest OPEN MIDDLE CLOSE: OPEN 100000 times, MIDDLE, CLOSE 100000 times.
nest() {
  awk -v o="$1" -v m="$2" -v c="$3" 'BEGIN {
    n = 100000
    for (i = 0; i < n; i++) printf "%s", o
    printf "%s", m
    for (i = 0; i < n; i++) printf "%s", c
    printf "\n"
  }'
}
{ printf 'print "$1\\n" '; nest '[list ' x ']'; } >brackets.qm
nest '{' 'print x' '}' >braces.qm
{ printf 'print "$1\\n" '; nest '$' x ''; } >getters.qm
{ printf 'to f {'; nest '[list {' x '}]'; printf '}\n'; } >mixed.qm
# Only the openings, as in a file cut short.
nest '[' '' '' >open.qm
printf 'print "next file runs\\n"\n' >next.qm
for script in brackets braces getters mixed open; do
  timeout 60 "$QUELM" $script.qm next.qm >out 2>err
  expect_status "$script" $?
  expect_output "$script" out "error in $script.qm: Nesting too deep\nnext file runs\n"
done

# At the prompt: one entry each.
{ cat brackets.qm braces.qm getters.qm; printf 'print "after\\n"\n'; } >entries
timeout 60 "$QUELM" <entries >out 2>err
expect_status "prompt" $?
expect_output "prompt" out \
  "> Error Nesting too deep: \n> Error Nesting too deep: \n> Error Nesting too deep: \n> after\n>>6\n> "
finish
