# Keys typed while the small-window notice shows are thrown away, never
# carried out once the window is large enough: a job's key leaves the files
# as they were; x and Esc ask the exit question, never end the program or
# run a job. The notice says how to leave.
source "$(dirname "$0")/lib.bash"
need_tmux

make_sample_in_root 3000
files_sum() { cat "$ROOT/QWK/MAILFILE.HDR" "$ROOT/QWK/MAILFILE.FIL" | md5sum; }
before=$(files_sum)

# name | keys typed at 80×24 | what the 80×25 screen shows then: the exit question or the menu
cases=(
  "build-db|b|menu"
  "rebuild-messagefile-and-headerfile|m h|menu"
  "x|x|question"
  "esc|Escape|question"
  "a-job-then-x|b x|question"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name typed shows <<<"$entry"
  E2E_ROWS=24 start_in_tmux /LLL
  wait_for "Please make the window at least 80 x 25 (now 80 x 24)"
  wait_for "or press Ctrl-C to end"
  for key in $typed; do keys "$key"; done
  sleep 0.3  # time enough for a key to act, which none may
  tmux -L "$SOCKET" resize-window -t e2e -x 80 -y 25
  wait_for "Rebuild Messagefile"
  settle
  if [ "$shows" = question ]; then
    pane | grep -qF "Do you want to Exit? (Y/N):" || fail "$name: no exit question"
    keys n
    settle
  fi
  pane | grep -qF "Do you want to Exit?" && fail "$name: the exit question is still there"
  pane | grep -qF "Re-Building" && fail "$name: a job ran"
  [ -s "$ROOT/status" ] && fail "$name: the program ended"
  [ "$(files_sum)" = "$before" ] || fail "$name: the files changed"
  keys x
  [ "$(wait_for_exit)" = 0 ] || fail "$name: x did not end the program with status 0"
  stop_tmux
done
echo "no key typed at the notice was carried out"
