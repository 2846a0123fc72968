#!/bin/sh
# Standard output is buffered and standard error is not: with both sent to one
# log, what goes to standard error (`p`, the parser's diagnostics, the report
# of a failed output) must land after everything printed before it.
. "$(dirname "$0")/common.sh"

# normalize FILE: the tokens of `p` (addresses) become P.
normalize() {
  sed 's/(0x[0-9a-f]*,0x[0-9a-f]*) /P /g' "$1" >"$1.n"
}

printf 'print "one\\n"\np 1\nprint "two\\n"\n' >a.qm
printf "print [iadd 1 2}\\n" >b.qm
timeout 60 "$QUELM" a.qm b.qm a.qm >log 2>&1
expect_status "files" $?
normalize log
expect_output "files" log.n \
  "one\nP \ntwo\n125error in b.qm: Expected end of evaluation ]\n\nquelm: error in b.qm:1:16: Expected end of evaluation ]\none\nP \ntwo\n"

# At the prompt, within one entry and across entries.
printf 'print "one\\n"; p 1; print "two\\n"\np 2\n' >entries
timeout 60 "$QUELM" <entries >log 2>&1
expect_status "prompt" $?
normalize log
expect_output "prompt" log.n "> one\nP \ntwo\n>>4\n> P \n>>nil\n> "
finish
