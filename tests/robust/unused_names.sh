#!/bin/sh
# Names nothing binds any more do not pile up: a million distinct names, each
# looked up without being bound (get, a getter of a computed name,
# interpolation), or bound in a frame that is then popped, in a script file
# and at the prompt, run within an address space far smaller than what a
# million kept names take (about 170 MB). Under the sanitizers, whose own
# memory is not bounded here, fewer names are used, only to check the output.
. "$(dirname "$0")/common.sh"
n=1000000
limit=100000 # KiB
if [ "$SANITIZED" = 1 ]; then
  n=30000
  limit=unlimited
fi

cat >reads.qm <<SCRIPT
let i 0
let nils 0
while {ilt \$i $n} {
  if [isnil [get [sadd "v" \$i]]] {inc nils}
  inc i
  let w [sadd "w" \$i]
  if [isnil \$\$w] {inc nils}
  inc i
  if [seq [expand [sadd "\$x" \$i]] "!nil"] {inc nils}
  inc i
}
print "\$1\n" \$nils
SCRIPT
(ulimit -v $limit && exec "$QUELM" reads.qm) >out 2>err
expect_status "lookups" $?
expect_output "lookups" out "$(((n + 2) / 3 * 3))\n"

# Each top-level statement binds 5000 new names in the frames of the passes
# of a loop inside a procedure, all popped when it returns. SEP separates
# the statements of the procedure.
binds() {
  awk -v count=$((n / 5000)) -v sep="$1" 'BEGIN {
    print "to bindmany k n {" sep "let i 0" sep \
      "while {ilt $i $n} {let [sadd [sadd \"v\" $k] [sadd \"_\" $i]] $i; inc i}" sep "}"
    for (k = 0; k < count; k++) print "bindmany " k " 5000"
    print "print \"$1 $2\\n\" [get v0_0] [expand \"$v1_1\"]"
  }'
}
binds "$(printf '\n ')" >binds.qm
(ulimit -v $limit && exec "$QUELM" binds.qm) >out 2>err
expect_status "bindings" $?
expect_output "bindings" out "!nil !nil\n"

# The same entered at the prompt, one entry per statement.
binds "; " >binds.in
(ulimit -v $limit && exec "$QUELM" <binds.in) >out 2>err
expect_status "prompt" $?
if grep -q Error out; then fail "prompt: an entry failed: $(grep -m 1 Error out)"; fi
grep -q '!nil !nil$' out || fail "prompt: the last entry did not run: $(tail -c 200 out)"
finish
