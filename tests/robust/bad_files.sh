#!/bin/sh
# Script files that cannot be run as they are: a directory, a file that cannot
# be read, one that is not UTF-8, binary junk, a name that is not UTF-8. Each
# gets its "error in FILE: ..." line (or runs, where it can) and the next
# file still runs.
. "$(dirname "$0")/common.sh"

printf 'print "next file runs\\n"\n' >next.qm
mkdir folder

# run CASE EXPECTED FILE...: runs the files and then next.qm; the output must
# be EXPECTED followed by the line of next.qm.
run() {
  what=$1 expected=$2
  shift 2
  timeout 60 "$QUELM" "$@" next.qm >out 2>err
  expect_status "$what" $?
  expect_output "$what" out "${expected}next file runs\n"
}

run "directory" "error in folder: read folder: Is a directory\n" folder
run "read failure" "error in /proc/self/mem: read /proc/self/mem: Input/output error\n" /proc/self/mem
run "missing" "error in missing.qm: open missing.qm: No such file or directory\n" missing.qm
run "empty name" "error in : open : No such file or directory\n" ""
run "empty" "error in /dev/null: Parse result is empty.\n" /dev/null

# A file with no size, such as a pipe, is read to its end, however long.
awk 'BEGIN { print "let n 0"; for (i = 0; i < 30000; i++) print "inc n"; print "print \"$1\\n\" $n" }' >long.qm
cat long.qm | timeout 60 "$QUELM" /dev/stdin next.qm >out 2>err
expect_status "pipe" $?
expect_output "pipe" out "30000\nnext file runs\n"

printf 'print "locked\\n"\n' >locked.qm
chmod 000 locked.qm
if [ "$(id -u)" -ne 0 ]; then
  run "unreadable" "error in locked.qm: open locked.qm: Permission denied\n" locked.qm
else
  echo "unreadable: skipped as root, who may read any file"
fi

# Not UTF-8. Each byte that does not begin a well-formed sequence reads as
# U+FFFD, a letter: in a string it is printed as U+FFFD, as a command name it
# names no command.
printf 'print "caf\351 \300\257 \355\240\200 \364\220\200\200 \377\\n"\n' >latin1.qm
run "not UTF-8, in a string" "caf\357\277\275 \357\277\275\357\277\275 \357\277\275\357\277\275\357\277\275 \357\277\275\357\277\275\357\277\275\357\277\275 \357\277\275\n" latin1.qm
printf '\377\376 x\n' >junk.qm
run "not UTF-8, as a command" "error in junk.qm: Cannot evaluate nil order: \357\277\275\357\277\275\n" junk.qm
# A name that is not UTF-8 is reported with U+FFFD in its place.
run "name not UTF-8" "error in \357\277\275.qm: open \357\277\275.qm: No such file or directory\n" "$(printf '\377.qm')"
# Binary junk: whatever it parses to, it fails or ends quietly.
head -c 65536 "$QUELM" >binary.qm
timeout 60 "$QUELM" binary.qm next.qm >out 2>err
expect_status "binary" $?
tail -n 1 out >last
expect_output "binary" last "next file runs\n"
finish
