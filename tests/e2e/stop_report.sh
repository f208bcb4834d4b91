# What a stop left, in one line on standard error once the terminal is given
# back (and without a terminal): Ctrl-C, SIGTERM and SIGHUP at the menu
# before any job, after a job, and in the middle of one. Each case runs in a
# fresh copy of a sample and ends with the signal's own exit status.
source "$(dirname "$0")/lib.bash"
need_tmux

# The signal that stops a job in the middle comes within milliseconds of its
# lock file, a good while before its commit point even on this small sample.
make_sample_in_root 20000
cp -a "$ROOT/QWK" "$ROOT/template"

# The program that the pane's shell runs in the foreground.
program_pid() {
  local shell_pid pid
  shell_pid=$(tmux -L "$SOCKET" display -p -t e2e '#{pane_pid}')
  for _ in $(seq 100); do
    pid=$(pgrep -P "$shell_pid" | head -1 || true)
    [ -n "$pid" ] && { echo "$pid"; return 0; }
    sleep 0.1
  done
  fail "the program did not start"
}

# Waits up to 10 seconds for the job's lock file, looking every 10 ms.
wait_for_lock() {
  for _ in $(seq 1000); do
    [ -e "$ROOT/QWK/MAILFILE.LCK" ] && return 0
    sleep 0.01
  done
  fail "the job never took its lock"
}

wait_for_second_prompt() {
  for _ in $(seq 100); do
    [ "$(pane | grep -c 'prompt\$')" -ge 2 ] && return 0
    sleep 0.1
  done
  fail "the prompt did not come back"
}

# name | arguments | menu keys before the signal | text to wait for (or the
# lock file) | signal | line | status
cases=(
  "ctrl-c-at-the-menu||| Rebuild Messagefile|INT|stopped; no job had changed the message database|130"
  "sigterm-after-a-job||h| Rebuild Messagefile|TERM|stopped after Rebuild Headerfile had finished: the message database and its text file are the new generation|143"
  "sighup-in-the-middle|/REBUILDMSG /QUILL||MAILFILE.LCK|HUP|stopped before Rebuild Messagefile took effect: the message database and its text file are the old generation; to run it again: qwkmaint /REBUILDMSG /QUILL|129"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments menu_keys ready signal line status <<<"$entry"
  rm -rf "$ROOT/QWK"
  cp -a "$ROOT/template" "$ROOT/QWK"
  start_shell_in_tmux
  keys "'$QWKMAINT' $arguments" Enter
  if [ "$ready" = MAILFILE.LCK ]; then wait_for_lock; else wait_for "$ready"; fi
  if [ -n "$menu_keys" ]; then
    keys "$menu_keys"
    # Esc asks the exit question once the job is done; "n" goes back.
    keys Escape
    wait_for "Do you want to Exit?"
    keys n
    wait_for "$ready"
  fi
  if [ "$signal" = INT ]; then
    keys C-c
  else
    kill -s "$signal" "$(program_pid)"
  fi
  # Back at the prompt, the terminal given back; a command line cut short
  # by Ctrl-C is ended, so the status is asked for on the next one.
  wait_for_second_prompt
  keys "echo \$? >'$ROOT/status'" Enter
  [ "$(wait_for_exit)" = "$status" ] || fail "$name: status $(cat "$ROOT/status"), not $status"
  # On the user's own screen, which comes back when the program leaves the
  # alternate screen, once.
  wait_for_joined "qwkmaint: $line"
  [ "$(pane_joined | grep -c '^qwkmaint: ')" = 1 ] || fail "$name: more than one line"
  stop_tmux
done

# Without a terminal the same line comes, once the job has taken its lock.
rm -rf "$ROOT/QWK"
cp -a "$ROOT/template" "$ROOT/QWK"
(cd "$ROOT/QWK" && exec "$QWKMAINT" /REBUILDMSG /QUILL </dev/null >/dev/null 2>"$ROOT/err") &
pid=$!
wait_for_lock
kill -s TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" = 143 ] || fail "without a terminal: status $status, not 143"
grep -qF "qwkmaint: stopped before Rebuild Messagefile took effect" "$ROOT/err" ||
  fail "without a terminal: standard error said: $(cat "$ROOT/err")"
echo "every stop told what it left"
