#!/bin/sh
# A script that asks for more memory than there is ends with "out of memory"
# (the address space is capped with ulimit -v), whether the memory runs out in
# one huge allocation or in many small ones, and while the data is made or
# while it is freed again; the program is never killed by it, and the files
# after it still run. At the prompt the entry fails and the next entry runs.
. "$(dirname "$0")/common.sh"
if [ "$SANITIZED" = 1 ]; then
  # The sanitizers' allocator ends the process when memory runs out.
  echo "skipped under the sanitizers"
  exit 0
fi
limit=100000 # KiB

printf 'print "next file runs\\n"\n' >next.qm
# Each grows data held by a procedure, so that all of it is freed again when
# the script has failed.
printf 'to grow {let s "x"; while {true} {set s [sadd $s $s]}}\ngrow\n' >string.qm
printf 'to grow {let l [list]; while {true} {set l [ladd $l [list $l 1 2 3]]}}\ngrow\n' >list.qm
printf 'to grow {let m [map]; let i 0; while {true} {mset $m [str $i] [list $i "text"]; inc i}}\ngrow\n' >map.qm
printf 'to grow {let l [list]; while {true} {set l [list $l]}}\ngrow\n' >chain.qm
printf 'to grow {let s "é"; while {true} {set s [sadd $s $s]; let r [runes $s]}}\ngrow\n' >runes.qm
printf 'to grow {let a [list x]; while {true} {set a [list $a $a]; let t [str $a]}}\ngrow\n' >printed.qm
for script in string list map chain runes printed; do
  (ulimit -v $limit && exec "$QUELM" $script.qm next.qm) >out 2>err
  status=$?
  expect_status "$script" $status
  expect_output "$script" out "error in $script.qm: out of memory\nnext file runs\n"
  if [ -s err ]; then fail "$script: wrote to standard error:"; head -n 5 err; fi
done

# A script with a statement too large to parse within the limit: a block of
# two million commands (statements at the top level would be parsed one at
# a time).
awk 'BEGIN { print "{"; for (i = 0; i < 2000000; i++) print "nop [nop] {nop}"; print "}" }' >big.qm
(ulimit -v $limit && exec "$QUELM" big.qm next.qm) >out 2>err
expect_status "parse" $?
expect_output "parse" out "error in big.qm: out of memory\nnext file runs\n"

# Memory still held by the global frame after the failure: later files may
# run short as well, but each gets its report and the program ends normally.
printf 'let l [list]\nwhile {true} {set l [ladd $l [list 1 2 3]]}\n' >keep.qm
(ulimit -v $limit && exec "$QUELM" keep.qm next.qm next.qm) >out 2>err
expect_status "kept" $?
head -n 1 out >first
expect_output "kept" first "error in keep.qm: out of memory\n"

# At the prompt.
printf 'to grow {let s "x"; while {true} {set s [sadd $s $s]}}\ngrow\nprint "after\\n"\n' >entries
(ulimit -v $limit && exec "$QUELM") <entries >out 2>err
expect_status "prompt" $?
tail -n 5 out >last
expect_output "prompt" last "> >>nil\nError out of memory: \n> after\n>>6\n> "
finish
