#!/bin/sh
# The program on the main thread's own small stack: the address space is
# capped (ulimit -v) so that the large thread the interpreter normally runs on
# cannot be made, and the stack limit is small (ulimit -s). Nesting 999 deep
# then either runs or fails in order, getters of getters always run, a
# 1000-deep list is built and freed, and the next file still runs; the same
# entries at the prompt leave it working. Recursion after the memory has run
# out fails in order too.
. "$(dirname "$0")/common.sh"
if [ "$SANITIZED" = 1 ]; then
  # The sanitizers reserve far more address space than the cap allows.
  echo "skipped under the sanitizers"
  exit 0
fi
limit=100000 # KiB
overflow="PROGRAM HAS DISAPPEARED INTO THE BLACK LAGOON - too much recursion or function calls"

# nest N OPEN MIDDLE CLOSE: OPEN N times, MIDDLE, CLOSE N times.
nest() {
  awk -v n="$1" -v o="$2" -v m="$3" -v c="$4" 'BEGIN {
    for (i = 0; i < n; i++) printf "%s", o
    printf "%s", m
    for (i = 0; i < n; i++) printf "%s", c
  }'
}
{ nest 999 '{' 'print "deep\\n"' '}'; echo; } >braces.qm
{ printf 'print "$1\\n" '; nest 999 '[iadd 1 ' 0 ']'; echo; } >brackets.qm
{ printf 'let x x\nprint "$1\\n" '; nest 999 '$' x ''; echo; } >getters.qm
list='let l [list]; let i 0; while {ilt $i 1000} {set l [list $l]; inc i}'
printf '%s\nset l 0\nprint "freed\\n"\n' "$list" >freed.qm
# Still bound when the program ends, and freed with the global frame.
printf '%s\nprint "kept\\n"\n' "$list" >kept.qm
# A rescuer that fails again reaches the frame limit for rescuers (3332 levels
# of rescue) only on a large stack: fewer levels show the small stack is used.
printf 'to f {rescue {f}; fail x}\nf\nprint "f gave: $RESULT\\n"\n' >rescue.qm
printf 'print "next file runs\\n"\n' >next.qm

# run CASE SIZE: runs CASE.qm then next.qm on a main stack of SIZE KiB.
run() {
  (ulimit -v $limit && ulimit -s "$2" && exec "$QUELM" "$1.qm" next.qm) >out 2>err
  expect_status "$1 on $2 KiB" $?
}
# expect_one_of CASE SIZE RAN: the script printed RAN, or failed in order.
expect_one_of() {
  for want in "$3" "error in $1.qm: Nesting too deep\n" "error in $1.qm: $overflow\n"; do
    printf "${want}next file runs\n" >expected
    cmp -s out expected && return
  done
  fail "$1 on $2 KiB: neither ran nor failed in order:"
  head -c 300 out
}

for size in 256 128; do
  run braces $size
  expect_one_of braces $size 'deep\n'
  run brackets $size
  expect_one_of brackets $size '999\n'
  run getters $size
  expect_output "getters on $size KiB" out 'x\nnext file runs\n'
  run freed $size
  expect_output "freed on $size KiB" out 'freed\nnext file runs\n'
  run kept $size
  expect_output "kept on $size KiB" out 'kept\nnext file runs\n'
  run rescue $size
  levels=$(grep -c '^Rescuing\.$' out)
  if [ "$levels" -ge 3332 ]; then fail "rescue on $size KiB: the stack was not the small one"; fi
  tail -n 2 out >last
  expect_output "rescue on $size KiB" last "f gave: $overflow\nnext file runs\n"
done

# With the address space used up by data that stays, the main thread's stack
# can no longer grow: the rescuers recursing after it must stay within what
# the stack was given at the start, and end in order.
printf 'let l [list]\nwhile {true} {set l [ladd $l [list $l]]}\n' >used.qm
for size in 8192 4096; do
  (ulimit -v $limit && ulimit -s $size && exec "$QUELM" used.qm rescue.qm next.qm) >out 2>err
  expect_status "used up on $size KiB" $?
  grep -v '^Rescuing\.$' out >rest
  # The list stays bound, so what little memory is left may not even be
  # enough for the last file: failing there in order is right too.
  for want in "f gave: $overflow\nnext file runs" \
    "error in rescue.qm: out of memory\nnext file runs" \
    "f gave: $overflow\nerror in next.qm: out of memory" \
    "error in rescue.qm: out of memory\nerror in next.qm: out of memory"; do
    printf "error in used.qm: out of memory\n$want\n" >expected
    cmp -s rest expected && continue 2
  done
  fail "used up on $size KiB: rescue neither ran nor failed in order:"
  head -c 300 rest
done

# At the prompt: each file's text as one entry, then one more entry.
for script in braces brackets getters freed; do tr '\n' ';' <$script.qm; echo; done >entries
printf 'print "after\\n"\n' >>entries
(ulimit -v $limit && ulimit -s 256 && exec "$QUELM") <entries >out 2>err
expect_status "prompt" $?
tail -n 3 out >last
expect_output "prompt" last "> after\n>>6\n> "
finish
