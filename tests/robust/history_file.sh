#!/bin/sh
# The history file is the user's, whatever its path names: saving it at the
# end of a prompt session keeps a symbolic link, a hard link, a device or a
# FIFO as what it is (writing in place), keeps an existing file's mode and
# owner, makes a new one with mode 0600, and works in a folder that cannot be
# written when the file can. A FIFO there never blocks the start. A line that
# loading would refuse (4096 bytes or more, invalid UTF-8) is left out of the
# file, so it cannot cut the history short in the sessions after. SIGTERM,
# SIGHUP and SIGQUIT end a session with its history saved, and the process by
# the same signal. Cases that need a user other than root run as nobody
# through setpriv, or are skipped.
. "$(dirname "$0")/common.sh"
umask 022
ulimit -c 0 2>/dev/null
# Entries at the prompt: each line is one argument.
entries() { printf '%s\n' "$@"; }

# session CASE HOME LINE...: one prompt session on plain input; it must end
# by itself and print nothing about the history file.
session() {
  name=$1
  home=$2
  shift 2
  entries "$@" | HOME=$home timeout 20 "$QUELM" >out 2>err
  expect_status "$name" $?
  if grep -q "history" out; then fail "$name: $(grep history out)"; fi
}
# as_nobody COMMAND...: runs it as user nobody, when that can be done.
nobody=
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null &&
  setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null; then
  nobody=1
  chmod 755 "$tmp"
fi
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
kind() { stat -c %F "$1"; }

# ---- what the path names ---------------------------------------------------
mkdir new
session "new file" "$tmp/new" "iadd 1 2"
expect_output "new file" new/.quelm_history "iadd 1 2\n"
[ "$(stat -c %a new/.quelm_history)" = 600 ] || fail "new file: mode $(stat -c %a new/.quelm_history)"

mkdir mode
printf 'old\n' >mode/.quelm_history
chmod 640 mode/.quelm_history
session "mode" "$tmp/mode" "iadd 1 2"
expect_output "mode" mode/.quelm_history "old\niadd 1 2\n"
[ "$(stat -c %a mode/.quelm_history)" = 640 ] || fail "mode: became $(stat -c %a mode/.quelm_history)"

mkdir hard
printf 'old\n' >hard/.quelm_history
ln hard/.quelm_history hard/other
session "hard link" "$tmp/hard" "iadd 1 2"
expect_output "hard link, other name" hard/other "old\niadd 1 2\n"
[ "$(stat -c %h hard/other)" = 2 ] || fail "hard link: split"

mkdir dangling
ln -s target dangling/.quelm_history
session "dangling link" "$tmp/dangling" "iadd 1 2"
[ -L dangling/.quelm_history ] || fail "dangling link: replaced by a $(kind dangling/.quelm_history)"
expect_output "dangling link, target" dangling/target "iadd 1 2\n"
[ "$(stat -c %a dangling/target 2>/dev/null)" = 600 ] || fail "dangling link: target mode"

mkdir device
if mknod device/null c 1 3 2>/dev/null; then
  ln -s null device/.quelm_history
  session "link to a device" "$tmp/device" "iadd 1 2"
  [ -L device/.quelm_history ] || fail "link to a device: link replaced"
  [ -c device/null ] || fail "link to a device: became a $(kind device/null)"
else
  echo "link to a device: skipped (no mknod here)"
fi

# A FIFO: the start must not wait for a writer, the end not for a reader.
mkdir fifo
mkfifo fifo/.quelm_history
session "fifo" "$tmp/fifo" "iadd 1 2"
expect_output "fifo, output" out "> >>3\n> "
[ -p fifo/.quelm_history ] || fail "fifo: became a $(kind fifo/.quelm_history)"

# ---- lines that loading refuses, across three sessions ----------------------
long=$(printf '%05000d' 0)
mkdir lines
session "lines 1" "$tmp/lines" "iadd 1 1" "p \"$long\"" "iadd 2 2" "$(printf 'p "\377"')" "iadd 3 3"
session "lines 2" "$tmp/lines" "iadd 4 4"
session "lines 3" "$tmp/lines" "iadd 5 5"
expect_output "lines" lines/.quelm_history "iadd 1 1\niadd 2 2\niadd 3 3\niadd 4 4\niadd 5 5\n"

# ---- other users' files and folders ----------------------------------------
if [ -n "$nobody" ]; then
  # Root saving a user's history keeps it the user's.
  mkdir owner
  printf 'old\n' >owner/.quelm_history
  chown 65534:65534 owner/.quelm_history
  session "owner" "$tmp/owner" "iadd 1 2"
  [ "$(stat -c %u:%g owner/.quelm_history)" = 65534:65534 ] ||
    fail "owner: became $(stat -c %u:%g owner/.quelm_history)"
  expect_output "owner" owner/.quelm_history "old\niadd 1 2\n"

  # A folder the user may not write, holding a file the user may.
  mkdir ro-folder
  printf 'old\n' >ro-folder/.quelm_history
  chown 65534:65534 ro-folder/.quelm_history
  chmod 555 ro-folder
  entries "iadd 1 2" | HOME=$tmp/ro-folder as_nobody "$QUELM" >out 2>err
  expect_status "read-only folder" $?
  expect_output "read-only folder, output" out "> >>3\n> "
  expect_output "read-only folder, file" ro-folder/.quelm_history "old\niadd 1 2\n"

  # The common link to /dev/null: the user cannot replace /dev/null and need not.
  mkdir devnull
  ln -s /dev/null devnull/.quelm_history
  chown -h 65534:65534 devnull devnull/.quelm_history
  entries "iadd 1 2" | HOME=$tmp/devnull as_nobody "$QUELM" >out 2>err
  expect_status "link to /dev/null" $?
  expect_output "link to /dev/null, output" out "> >>3\n> "
  [ -L devnull/.quelm_history ] || fail "link to /dev/null: replaced"
else
  echo "cases as another user: skipped (not root, or no setpriv)"
fi

# ---- signals that end the session --------------------------------------------
# ending CASE SIGNAL STATUS PROMPTS LINE...: a session given the lines is
# sent SIGNAL once it has shown PROMPTS prompts (one more than the lines: it
# waits for input; as many: the last line runs); it must end with STATUS,
# its lines saved.
ending() {
  name=$1
  sig=$2
  want=$3
  prompts=$4
  shift 4
  rm -rf sig in
  mkdir sig
  mkfifo in
  # A background job starts with SIGQUIT ignored, and an ignored signal
  # stays ignored: give it its default handling first where env can.
  if env --default-signal=QUIT true 2>/dev/null; then
    HOME=$tmp/sig exec env --default-signal=QUIT "$QUELM" <in >out 2>err &
  elif [ "$sig" = QUIT ]; then
    echo "$name: skipped (a background job cannot have SIGQUIT here)"
    rm -f in
    return
  else
    HOME=$tmp/sig "$QUELM" <in >out 2>err &
  fi
  pid=$!
  exec 3>in
  entries "$@" >&3
  n=0
  until [ "$(grep -o '> ' out | wc -l)" -ge "$prompts" ]; do
    n=$((n + 1))
    [ "$n" -gt 600 ] && break
    sleep 0.05
  done
  sleep 0.2
  kill "-$sig" "$pid"
  n=0
  while kill -0 "$pid" 2>/dev/null; do
    n=$((n + 1))
    if [ "$n" -gt 600 ]; then
      kill -KILL "$pid"
      fail "$name: did not end"
      break
    fi
    sleep 0.05
  done
  wait "$pid"
  status=$?
  exec 3>&-
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, not $want"
  entries "$@" >"$tmp/expected.history"
  cmp -s sig/.quelm_history "$tmp/expected.history" || fail "$name: history file differs"
}
ending "SIGTERM at the prompt" TERM 143 3 "iadd 1 2" "iadd 3 4"
ending "SIGHUP at the prompt" HUP 129 2 "iadd 1 2"
ending "SIGQUIT at the prompt" QUIT 131 2 "iadd 1 2"
ending "SIGTERM while an entry runs" TERM 143 2 "iadd 1 2" "while {true} {nop}"
finish
