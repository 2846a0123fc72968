#!/bin/sh
# What the program tells on standard error about a script: the text a parse
# never reaches (one line, before anything runs, the output unchanged), and
# where a failure that reached the top came from (the failing statement,
# then each procedure call it left, innermost first). Each case compares
# standard output and standard error exactly.
. "$(dirname "$0")/common.sh"

# case NAME SCRIPT OUT ERR: runs the script (printf escapes) as NAME.qm.
case_() {
  printf "$2" >"$1.qm"
  timeout 60 "$QUELM" "$1.qm" >out 2>err
  expect_status "$1" $?
  expect_output "$1 (stdout)" out "$3"
  expect_output "$1 (stderr)" err "$4"
}

# ---- text that never runs ----
case_ fullstop 'print "a\\n"\n  let price 3.5\nprint "b\\n"\n' 'a\n' \
  'quelm: fullstop.qm:2:14: the rest of the file is not run: a statement cannot go on at ".5"\n'
case_ comment 'print "x\\n" # note\nprint "y\\n"\n' 'x\n' \
  'quelm: comment.qm:1:13: the rest of the file is not run: a "#" after a command does not begin a comment at "# note"\n'
case_ brace 'print "x\\n"\n}\nprint "y\\n"\n' 'x\n' \
  'quelm: brace.qm:2:1: the rest of the file is not run: no block is open to close at "}"\n'
case_ bracket 'print "x\\n"]\n' 'x\n' \
  'quelm: bracket.qm:1:12: the rest of the file is not run: no bracket is open to close at "]"\n'
case_ getter 'print "x\\n"\n$x\n' 'x\n' \
  'quelm: getter.qm:2:1: the rest of the file is not run: a getter cannot begin a statement at "$x"\n'
case_ parameter 'print "x\\n" )\n' 'x\n' \
  'quelm: parameter.qm:1:13: the rest of the file is not run: a parameter cannot begin at ")"\n'
case_ nostatement '=\n' '' \
  'quelm: nostatement.qm:1:1: the rest of the file is not run: a statement cannot begin at "="\n'
# Quoted as found: control characters and quotes escaped, code points
# counted, a long rest clipped.
case_ quoted 'let é 1.\t"\\\033x\n' '' \
  'quelm: quoted.qm:1:8: the rest of the file is not run: a statement cannot go on at ".\\t\\"\\\\\\x1bx"\n'
case_ clipped 'let a b.0123456789012345678901234567890123456789\n' '' \
  'quelm: clipped.qm:1:8: the rest of the file is not run: a statement cannot go on at ".0123456789012345678901234567890"...\n'
case_ crlf 'print "x\\n"\r\nlet a b.c\r\n' 'x\n' \
  'quelm: crlf.qm:2:8: the rest of the file is not run: a statement cannot go on at ".c"\n'
# Nothing runs: the parse ended where a statement needed more.
case_ unclosed 'print "x\\n"\nto f {\n  print "y\\n"\n' 'error in unclosed.qm: Parse result is empty.\n' \
  'quelm: unclosed.qm:2:6: nothing in the file is run: the "{" here is never closed\n'
case_ blanks 'print "x\\n"\n  ' 'error in blanks.qm: Parse result is empty.\n' \
  'quelm: blanks.qm:2:1: nothing in the file is run: it ends in spaces or tabs after its last line\n'
# A whole text, and a syntax error, say nothing of a rest.
case_ whole 'print "x\\n"\n\n  \n' 'x\n' ''
case_ syntax 'print "x\\n"\nprint {a # x}\n' 'error in syntax.qm: Expected end of block }\n' \
  'quelm: error in syntax.qm:2:10: Expected end of block }\n'

# ---- where a failure came from ----
cat >fib.qm <<'X'
to fib n {
  if [ilt $n 2] {
    return [iadd]
  }
  let a [fib [isub $n 1]]
  return $a
}
to report x {
  print "fib ${1}\n" [fib $x]
}
report 2
print "not reached\n"
X
timeout 60 "$QUELM" fib.qm >out 2>err
expect_output "calls (stdout)" out 'error in fib.qm: Too few arguments: 0 in stead of 2\n'
expect_output "calls (stderr)" err 'quelm: error in fib.qm:3:5: Too few arguments: 0 in stead of 2
  in fib called at fib.qm:5:3
  in fib called at fib.qm:9:3
  in report called at fib.qm:11:1\n'

case_ toplevel 'print "x\\n"\n  iadd 1\n' 'x\nerror in toplevel.qm: Too few arguments: 1 in stead of 2\n' \
  'quelm: error in toplevel.qm:2:3: Too few arguments: 1 in stead of 2\n'
# In a bracket, in a loop's body: the statement holding it, then the call.
case_ nested 'to f x {\n  if $x {\n    print [iadd $x]\n  }\n}\nf 1\n' \
  'error in nested.qm: Too few arguments: 1 in stead of 2\n' \
  'quelm: error in nested.qm:3:5: Too few arguments: 1 in stead of 2\n  in f called at nested.qm:6:1\n'
# A procedure given too few arguments fails at the call, not in its body.
case_ arity 'to f a b { print $a }\nf 1\n' 'error in arity.qm: Not enough arguments\n' \
  'quelm: error in arity.qm:2:1: Not enough arguments\n'
# A rescued failure leaves no trace; the failure after it has its own.
case_ rescued 'to bad { iadd }\nto safe {\n  rescue { print "caught\\n" }\n  bad\n}\nsafe\nbad\n' \
  'Rescuing.\ncaught\nerror in rescued.qm: Too few arguments: 0 in stead of 2\n' \
  'quelm: error in rescued.qm:1:10: Too few arguments: 0 in stead of 2\n  in bad called at rescued.qm:7:1\n'
# A failed loop condition counts as false: its failure is forgotten.
case_ condition 'to c { iadd }\nwhile {c} { }\nto d { iadd 1 }\nd\n' \
  'error in condition.qm: Too few arguments: 1 in stead of 2\n' \
  'quelm: error in condition.qm:3:8: Too few arguments: 1 in stead of 2\n  in d called at condition.qm:4:1\n'
# An overload's target is the procedure named.
case_ overload 'to one x { iadd $x }\noverload o one Int\no 3\n' \
  'error in overload.qm: Too few arguments: 1 in stead of 2\n' \
  'quelm: error in overload.qm:1:12: Too few arguments: 1 in stead of 2\n  in one called at overload.qm:3:1\n'
# A procedure defined by one file and called by the next.
printf 'to lib { iadd }\n' >lib.qm
printf '\nlib\n' >use.qm
timeout 60 "$QUELM" lib.qm use.qm >out 2>err
expect_output "files (stderr)" err 'quelm: error in lib.qm:1:10: Too few arguments: 0 in stead of 2\n  in lib called at use.qm:2:1\n'

# ---- the prompt ----
printf '\\to f {\n\\  iadd\n}\nf\nprint "x\\n" .\n' | timeout 60 "$QUELM" >out 2>err
expect_output "prompt (stderr)" err 'quelm: error in entry:2:3: Too few arguments: 0 in stead of 2
  in f called at entry:1:1
quelm: entry:1:13: the rest of the entry is not run: a parameter cannot begin at "."\n'

finish
