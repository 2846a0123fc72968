#!/bin/sh
# The program in an address space barely larger than it needs to start
# (ulimit -v), stepped up a little at a time: at each size it either could
# not be loaded at all, or it ends by itself with status 0, having run the
# files (each failing in order with "out of memory" as it must) or told on
# standard error that it had no memory to start. It never aborts, even
# where the C++ runtime had no room left to throw std::bad_alloc. The sizes
# go up from 1 MiB until the files have run at forty of them.
. "$(dirname "$0")/common.sh"
if [ "$SANITIZED" = 1 ]; then
  # The sanitizers reserve far more address space than these sizes.
  echo "skipped under the sanitizers"
  exit 0
fi
printf 'let s "x"\nwhile {true} {set s [sadd $s $s]}\n' >grow.qm
printf 'print "next\\n"\n' >next.qm
printf 'quelm: out of memory\n' >no-room
ran=0
size=1024 # KiB
# The shell's own word on each child killed by a signal is not wanted.
exec 3>&2 2>/dev/null
while [ $size -le 32768 ] && [ $ran -lt 40 ]; do
  (ulimit -v $size && exec "$QUELM" grow.qm next.qm) >out 2>err
  status=$?
  if [ $status -eq 127 ] || { [ $status -eq 139 ] && [ ! -s out ] && [ ! -s err ]; }; then
    # Not loaded: the loader found no room for a library (127), or the
    # kernel none for the new program once the old one was gone (SIGSEGV
    # before anything ran).
    :
  elif [ $status -ne 0 ]; then
    fail "$size KiB: exit status $status: $(head -c 200 err)"
  elif [ ! -s out ]; then
    cmp -s err no-room || fail "$size KiB: ended without a word: $(head -c 200 err)"
  else
    ran=$((ran + 1))
    printf 'error in grow.qm: out of memory\nnext\n' >expected
    printf 'error in grow.qm: out of memory\nerror in next.qm: out of memory\n' >expected2
    cmp -s out expected || cmp -s out expected2 || fail "$size KiB: output: $(head -c 200 out)"
  fi
  size=$((size + 16))
done
exec 2>&3 3>&-
[ $ran -gt 0 ] || fail "the files never ran, even in 32 MiB"
finish
