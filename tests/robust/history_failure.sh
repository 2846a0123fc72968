#!/bin/sh
# The history file cannot be written when the prompt ends: it is a directory,
# its folder is missing, the file is read-only, or its folder is read-only
# and the file is not there yet (as root, who may write anywhere, these run
# as nobody). The prompt still ends normally, prints "Error writing history
# file: ..." and the old history file stays as it was. A run with script
# files never touches the history file. (A read-only folder holding a file
# that can be written is no failure: see history_file.sh.)
. "$(dirname "$0")/common.sh"
printf 'iadd 1 2\n' >entries

# prompt CASE HOME EXPECTED: one session with HOME; its output must end with
# the echo and then EXPECTED.
prompt() {
  HOME=$2 timeout 60 "$QUELM" <entries >out 2>err
  expect_status "$1" $?
  expect_output "$1" out "> >>3\n> $3"
}

mkdir -p dir/.quelm_history
prompt "directory" "$tmp/dir" "Error writing history file: open $tmp/dir/.quelm_history: Is a directory\n"
[ -d dir/.quelm_history ] || fail "directory: replaced"
prompt "missing folder" "$tmp/missing/home" \
  "Error writing history file: open $tmp/missing/home/.quelm_history: No such file or directory\n"
[ -e missing ] && fail "missing folder: created"

mkdir ok
printf 'old 1\nold 2\n' >ok/.quelm_history
prompt "writable" "$tmp/ok" ""
expect_output "writable, file" ok/.quelm_history "old 1\nold 2\niadd 1 2\n"

# Script files leave the history alone.
printf 'print "script\\n"\n' >script.qm
cp ok/.quelm_history before
HOME=$tmp/ok timeout 60 "$QUELM" script.qm >out 2>err
expect_status "script" $?
cmp -s before ok/.quelm_history || fail "script: the history file changed"

# Permissions bind root in nothing: as root, these run as user nobody.
run_as=
if [ "$(id -u)" -eq 0 ]; then
  if command -v setpriv >/dev/null && setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
    run_as="setpriv --reuid=65534 --regid=65534 --clear-groups"
    chmod 755 "$tmp"
  else
    echo "read-only file and folder: skipped as root without setpriv"
    finish
  fi
fi
# prompt_as CASE HOME EXPECTED: prompt, as that user.
prompt_as() {
  HOME=$2 timeout 60 $run_as "$QUELM" <entries >out 2>err
  expect_status "$1" $?
  expect_output "$1" out "> >>3\n> $3"
}
mkdir ro-file ro-folder
printf 'old\n' >ro-file/.quelm_history
chmod 444 ro-file/.quelm_history
[ -n "$run_as" ] && chown -R 65534:65534 ro-file ro-folder
prompt_as "read-only file" "$tmp/ro-file" \
  "Error writing history file: open $tmp/ro-file/.quelm_history: Permission denied\n"
expect_output "read-only file, file" ro-file/.quelm_history "old\n"
# A folder that cannot be written, and no file yet to write in place.
chmod 555 ro-folder
prompt_as "read-only folder" "$tmp/ro-folder" \
  "Error writing history file: open $tmp/ro-folder/.quelm_history: Permission denied\n"
[ -z "$(ls -A ro-folder)" ] || fail "read-only folder: left files behind"
finish
