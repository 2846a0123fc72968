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

# Barely enough memory to start: at every limit from a little below the
# least with which the program runs a script to a little above it, the
# program ends by itself with status 0, printing what it could of what it
# should; when it could not even start, it says so on standard error. It
# never aborts, not even where the C++ runtime had no room to set aside for
# raising exceptions. Limits at which the C library itself cannot start (it
# dies of a signal or exits with 127 before any script runs) are left out.
# capped LIMIT OUT ERR FILE...: runs the program on the files with the
# address space capped at LIMIT KiB (the shell's report of a signal dropped).
capped() {
  cap=$1 capOut=$2 capErr=$3
  shift 3
  sh -c 'limit=$1 out=$2 err=$3 && shift 3 && ulimit -v "$limit" && exec "$@" >"$out" 2>"$err"' \
    capped "$cap" "$capOut" "$capErr" "$QUELM" "$@" 2>/dev/null
}
printf 'nop\n' >least.qm
starts() { capped "$1" /dev/null /dev/null least.qm; }
least=2048
while [ $least -lt 65536 ] && ! starts $least; do least=$((least + 256)); done
low=$((least - 1024))
[ $low -lt 1024 ] && low=1024
error="error in string.qm: out of memory"
next="next file runs"
limit=$low
while [ $limit -le $((least + 1024)) ]; do
  starts $limit
  status=$?
  if [ $status -eq 0 ] || { [ $status -ne 127 ] && [ $status -ne 139 ]; }; then
    capped $limit out err string.qm next.qm
    status=$?
    expect_status "at $limit KiB" $status
    case $(cat out) in
      "" | "$error" | "$next" | "$error
$next") ;;
      *) fail "at $limit KiB: printed"; head -n 5 out ;;
    esac
    case $(cat err) in
      "quelm: out of memory") ;;
      "") [ -s out ] || fail "at $limit KiB: ended without a word" ;;
      *) fail "at $limit KiB: wrote to standard error:"; head -n 5 err ;;
    esac
  fi
  limit=$((limit + 16))
done

# At the prompt.
printf 'to grow {let s "x"; while {true} {set s [sadd $s $s]}}\ngrow\nprint "after\\n"\n' >entries
(ulimit -v $limit && exec "$QUELM") <entries >out 2>err
expect_status "prompt" $?
tail -n 5 out >last
expect_output "prompt" last "> >>nil\nError out of memory: \n> after\n>>6\n> "
finish
