#!/bin/sh
# The interactive prompt end to end: the real binary on a pseudo-terminal
# (a tmux pane), then the same entries through a pipe.
#   prompt_session.sh QUELM
# On the terminal: a line recalled from the loaded history, Tab completing a
# unique prefix (at the end of a word and inside one), a continuation entry,
# Ctrl-C interrupting an endless loop while the prompt goes on, Ctrl-C at the
# prompt ending it with "Aborted", and the history file written at the end.
# A second run ends with Ctrl-D. Through a pipe, the same entries (the loop
# interrupted by a SIGINT) give exactly the output the terminal showed, and
# the same history file. With HOME unset the history file is .quelm_history
# in the current folder. Last, SIGTERM, SIGHUP and SIGQUIT end a session on
# the terminal with the terminal put back and the history saved.
set -u
quelm=$1
command -v tmux >/dev/null || { echo "tmux is needed"; exit 1; }
tmp=$(mktemp -d) || exit 2
# Each server gets a socket of its own: a server that is still shutting down
# after kill-server must never meet the next session's client.
servers=0
sock=$tmp/tmux0.sock
t() { tmux -S "$sock" "$@"; }
stop_server() {
  t kill-server 2>/dev/null
  servers=$((servers + 1))
  sock=$tmp/tmux$servers.sock
}
cleanup() {
  t kill-server 2>/dev/null
  [ -n "${pipe_pid:-}" ] && kill "$pipe_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

screen() { t capture-pane -p -J -S - -t s 2>/dev/null; }
fail() {
  echo "FAIL: $*"
  echo "--- screen:"
  screen
  exit 1
}
# Polls for up to 30 s (sanitizer builds on small machines are slow).
settle() {
  n=0
  while ! eval "$1"; do
    n=$((n + 1))
    [ "$n" -gt 600 ] && fail "timed out waiting for: $2"
    sleep 0.05
  done
}
# tmux may or may not keep a line's trailing blanks: they never count.
last_line() { screen | sed -e 's/ *$//' -e '/^$/d' | tail -n 1; }
wait_for() {
  want=$1
  settle 'screen | grep -qF -- "$want"' "$want"
}
wait_last() {
  want=$1
  settle '[ "$(last_line)" = "$want" ]' "last line \"$want\""
}
wait_prompt() { wait_last ">"; }
keys() { t send-keys -t s "$@"; }
# Types a line (literally), sees it on the screen, and presses Enter.
enter() {
  keys -l "$1"
  wait_last "> $1"
  keys Enter
}

# Both runs start from the same history file and an empty inputrc, in a
# clean environment (a sanitizer build keeps its options).
mkdir -p "$tmp/pty/home" "$tmp/pipe/home" "$tmp/nohome"
printf 'imul 2 3\niadd 1 2\n' >"$tmp/pty/home/.quelm_history"
chmod 640 "$tmp/pty/home/.quelm_history"
cp "$tmp/pty/home/.quelm_history" "$tmp/pipe/home/.quelm_history"
: >"$tmp/inputrc"
# Starts a tmux server with one session running COMMAND; a server that
# could not start (a busy machine may leave it without a terminal) is tried
# again on a new socket, three times in all.
new_session() {
  for try in 1 2 3; do
    t -f /dev/null new-session -d -s s -x 200 -y 50 "$1" && return 0
    stop_server
    sleep 1
  done
  return 1
}
start() {
  new_session \
    "cd '$tmp/pty' && env -i PATH='$PATH' HOME='$tmp/pty/home' TERM=screen LANG=C.UTF-8 \
INPUTRC='$tmp/inputrc' ASAN_OPTIONS='${ASAN_OPTIONS:-}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' \
'$quelm' 2>&1; echo '[quelm ended]'; sleep 600" || fail "tmux did not start"
  t set-option -t s history-limit 5000 >/dev/null
}
no_sanitizer_report() {
  if screen | grep -qE 'AddressSanitizer|LeakSanitizer|runtime error:'; then fail "sanitizer report"; fi
}

# ---- the terminal ----------------------------------------------------------
start
wait_prompt
keys Up  # the newest loaded entry
wait_last "> iadd 1 2"
keys Enter
wait_for ">>3"
wait_prompt
keys -l "imu"
keys Tab
wait_last "> imul"
keys -l " 6 7"
wait_last "> imul 6 7"
keys Enter
wait_for ">>42"
wait_prompt
# Tab inside the word: the rest of it is replaced, not doubled.
keys -l "iadd 4 5"
wait_last "> iadd 4 5"
keys Left Left Left Left Left Left Tab Enter
wait_for ">>9"
wait_prompt
enter '\to sq n {'
wait_prompt
enter '\  imul $n $n'
wait_prompt
enter '}'
wait_for ">>to sq"
wait_prompt
enter 'sq 9'
wait_for ">>81"
wait_prompt
# An endless loop: Ctrl-C once it runs fails it, and the prompt goes on.
keys -l 'while {bnot 0} {nop}'
wait_last '> while {bnot 0} {nop}'
y=$(t display -p -t s '#{cursor_y}')
keys Enter
settle '[ "$(t display -p -t s "#{cursor_y}")" -gt "$y" ]' "the loop to start"
sleep 0.5
keys C-c
wait_for "Error interrupted:"
wait_prompt
enter 'iadd 2 2'
wait_for ">>4"
wait_prompt
# Ctrl-C at the prompt ends it.
keys -l "abc"
wait_last "> abc"
keys C-c
wait_for "[quelm ended]"
no_sanitizer_report
screen | grep -qx "Aborted" || fail "no Aborted line"
pty_screen=$(screen)
stop_server

expected_history='imul 2 3
iadd 1 2
imul 6 7
iadd 4 5
\to sq n {
\  imul $n $n
}
sq 9
while {bnot 0} {nop}
iadd 2 2'
[ "$(cat "$tmp/pty/home/.quelm_history")" = "$expected_history" ] || {
  echo "FAIL: history file after the terminal run:"
  cat "$tmp/pty/home/.quelm_history"
  exit 1
}
[ "$(tail -c 1 "$tmp/pty/home/.quelm_history" | od -An -c | tr -d ' ')" = '\n' ] || {
  echo "FAIL: the history file's last line has no newline"
  exit 1
}
mode=$(stat -c %a "$tmp/pty/home/.quelm_history")
[ "$mode" = 640 ] || { echo "FAIL: history file mode $mode, not kept"; exit 1; }

# A second run ends quietly with Ctrl-D and adds to the same file.
start
wait_prompt
enter 'iadd 1 1'
wait_for ">>2"
wait_prompt
keys C-d
wait_for "[quelm ended]"
no_sanitizer_report
if screen | grep -q "Aborted"; then fail "Ctrl-D printed Aborted"; fi
[ "$(tail -n 1 "$tmp/pty/home/.quelm_history")" = "iadd 1 1" ] || {
  echo "FAIL: the second run's entry is not the history file's last line"
  exit 1
}
stop_server

# ---- the same entries through a pipe ---------------------------------------
mkfifo "$tmp/in"
(cd "$tmp/pipe" && HOME="$tmp/pipe/home" exec "$quelm" <"$tmp/in" >"$tmp/pipe.out" 2>"$tmp/pipe.err") &
pipe_pid=$!
exec 3>"$tmp/in"
printf '%s\n' 'iadd 1 2' 'imul 6 7' 'iadd 4 5' '\to sq n {' '\  imul $n $n' '}' 'sq 9' \
  'while {bnot 0} {nop}' 'iadd 2 2' >&3
n=0
until grep -q '>>81' "$tmp/pipe.out" 2>/dev/null; do
  n=$((n + 1))
  [ "$n" -gt 600 ] && { echo "FAIL: the pipe run did not reach the loop"; exit 1; }
  sleep 0.05
done
sleep 0.5
kill -INT "$pipe_pid"
exec 3>&-
wait "$pipe_pid"
status=$?
pipe_pid=
[ "$status" -eq 0 ] || { echo "FAIL: the pipe run ended with status $status"; cat "$tmp/pipe.err"; exit 1; }

expected_pipe='> >>3
> >>42
> >>9
> > > >>to sq ([list n]) {[list imul [list n n]]}
> >>81
> >>nil
Error interrupted: 
> >>4
> '
[ "$(cat "$tmp/pipe.out"; echo .)" = "$expected_pipe." ] || {
  echo "FAIL: pipe output differs (expected, then got):"
  printf '%s\n---\n' "$expected_pipe"
  cat "$tmp/pipe.out"
  exit 1
}
[ "$(cat "$tmp/pipe/home/.quelm_history")" = "$expected_history" ] || {
  echo "FAIL: history file after the pipe run:"
  cat "$tmp/pipe/home/.quelm_history"
  exit 1
}

# The terminal showed the same: each "> ..." line there is one prompt, and
# each prompt in the pipe's output is one (trailing blanks and the tty's "^C"
# aside), up to the prompt that was aborted.
canon_screen() {
  printf '%s\n' "$pty_screen" | sed '/^Aborted$/,$d' | sed -e 's/^\^C//' -e 's/^>\( .*\)\{0,1\}$/PROMPT/' -e 's/ *$//' |
    sed '/^$/d'
}
canon_pipe() {
  awk '{ while (substr($0, 1, 2) == "> ") { print "PROMPT"; $0 = substr($0, 3) } if ($0 != "") print }' \
    "$tmp/pipe.out" | sed 's/ *$//'
}
if [ "$(canon_screen)" != "$(canon_pipe)" ]; then
  echo "FAIL: the terminal and the pipe differ (terminal, then pipe):"
  canon_screen
  echo ---
  canon_pipe
  exit 1
fi

# ---- without HOME ------------------------------------------------------------
(cd "$tmp/nohome" && printf 'iadd 1 2\n' | env -u HOME "$quelm" >/dev/null 2>&1)
[ "$(cat "$tmp/nohome/.quelm_history" 2>/dev/null)" = "iadd 1 2" ] || {
  echo "FAIL: with HOME unset there is no .quelm_history in the current folder"
  exit 1
}
# ---- signals that end the session -------------------------------------------
# SIGTERM, SIGHUP or SIGQUIT, at the prompt or while an entry runs: the
# terminal is put back (echo on), the history saved, and the process ends by
# that signal (the shell sees 128 + its number).
cat >"$tmp/signalled.sh" <<EOF
cd '$tmp/pty' || exit 2
echo \$\$ >'$tmp/pid'
exec env -i PATH='$PATH' HOME='$tmp/sig' TERM=screen LANG=C.UTF-8 INPUTRC='$tmp/inputrc' \
  ASAN_OPTIONS='${ASAN_OPTIONS:-}' UBSAN_OPTIONS='${UBSAN_OPTIONS:-}' '$quelm'
EOF
signalled() {
  sig=$1
  status=$2
  running=$3
  rm -rf "$tmp/sig" "$tmp/pid"
  mkdir "$tmp/sig"
  new_session \
    "ulimit -c 0; sh '$tmp/signalled.sh' 2>&1; echo \"[quelm ended \$?]\"; stty -a | tr ' ;' '\n\n' | grep -x -- '-\{0,1\}echo'; sleep 600" ||
    fail "tmux did not start"
  wait_prompt
  enter 'iadd 20 22'
  wait_for ">>42"
  wait_prompt
  if [ "$running" = running ]; then
    enter 'while {bnot 0} {nop}'
    sleep 0.5
  else
    keys -l "half typed"
    wait_last "> half typed"
  fi
  kill "-$sig" "$(cat "$tmp/pid")"
  wait_for "[quelm ended"
  # The shell prints the terminal's echo setting just after that line.
  settle 'screen | grep -qx -- "-\{0,1\}echo"' "the terminal's echo setting"
  no_sanitizer_report
  screen | grep -qF "[quelm ended $status]" || fail "SIG$sig $running: not ended by the signal"
  [ "$(screen | grep -x -- '-\{0,1\}echo')" = echo ] || fail "SIG$sig $running: terminal left without echo"
  want='iadd 20 22'
  [ "$running" = running ] && want="$want
while {bnot 0} {nop}"
  [ "$(cat "$tmp/sig/.quelm_history" 2>/dev/null)" = "$want" ] || fail "SIG$sig $running: history not saved"
  stop_server
}
signalled TERM 143 waiting
signalled HUP 129 waiting
signalled QUIT 131 waiting
signalled TERM 143 running
echo "ok"
