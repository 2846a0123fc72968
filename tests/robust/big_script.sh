#!/bin/sh
# A script file of about 100 MB (comment lines, long string literals and a
# great many commands) parses and runs within little more memory than its
# text: its statements are parsed one at a time as they run, never all at
# once. With less memory than the text itself it fails cleanly with
# "out of memory", and the next file still runs.
. "$(dirname "$0")/common.sh"

awk 'BEGIN {
  print "let n 0"
  print "let total 0"
  line = "# a comment line that the parser reads and drops ....................."
  for (i = 0; i < 660000; i++) print line
  chunk = "text of a long string literal, with an escape \\t in it and a \\\"quote\\\"; "
  for (j = 0; j < 5; j++) {
    printf "let s \""
    for (i = 0; i < 130000; i++) printf "%s", chunk
    print "\""
    print "set total [iadd $total [slen $s]]"
  }
  for (i = 0; i < 150000; i++) print "set n [iadd $n 1]; nop {a $b [c]} \"padding\""
  print "print \"$1 $2\\n\" $n $total"
}' >big.qm
printf 'print "next file runs\\n"\n' >next.qm
size=$(wc -c <big.qm)
[ "$size" -ge 100000000 ] || fail "the script is only $size bytes"

if [ "$SANITIZED" = 1 ]; then
  # The sanitizers' own memory is not bounded here.
  "$QUELM" big.qm next.qm >out 2>err
  expect_status "runs" $?
  expect_output "runs" out "150000 44850000\nnext file runs\n"
  finish
fi

# Address space: 2 bytes for each byte of the script, and 600 MB for the
# program (most of it the reserved stack of the interpreter's thread). The
# tree of the whole script would not fit.
limit=$((size / 1024 * 2 + 600000))
(ulimit -v $limit && exec "$QUELM" big.qm next.qm) >out 2>err
expect_status "runs" $?
expect_output "runs" out "150000 44850000\nnext file runs\n"

(ulimit -v $((size / 1024 / 2)) && exec "$QUELM" big.qm next.qm) >out 2>err
expect_status "too little memory" $?
expect_output "too little memory" out "error in big.qm: out of memory\nnext file runs\n"
finish
