# The program in terminals that are not the plain 80×25 colour one.
# At 80×24 a notice on the top row says the size needed and Esc typed
# meanwhile waits; once the window is 80×25 the menu is drawn and Esc asks
# the exit question (small_window.sh: the keys that are thrown away).
# Ctrl-\ is a key like any other, Ctrl-Z stops the program and fg brings the
# screen back as it was, Ctrl-C ends it with the terminal as it was before.
# With TERM=vt100 (no colours) the current field of the form is reverse and
# the other values are underlined.
source "$(dirname "$0")/lib.bash"
need_tmux

write_new_configuration "$ROOT/QWK/Mailfile.CFG"

# 80×24: the notice, a key that waits, the redraw after enlarging.
E2E_ROWS=24 start_in_tmux
wait_for "Please make the window at least 80 x 25 (now 80 x 24)"
[ "$(pane | head -n 1)" = "Please make the window at least 80 x 25 (now 80 x 24)" ] ||
  fail "the notice is not on the top row"
keys Escape
sleep 0.5
pane | grep -qF "Do you want to Exit?" && fail "a key acted while the window was too small"
tmux -L "$SOCKET" resize-window -t e2e -x 80 -y 25
wait_for "Do you want to Exit? (Y/N):"
pane | grep -qF "Please make the window" && fail "the notice stayed after enlarging"
line=$(pane | sed -n 9p)
[ "${line:27:9}" = "Configure" ] || fail "the menu was not drawn anew: $line"
keys n
settle
tmux -L "$SOCKET" resize-window -t e2e -x 70 -y 25
wait_for "Please make the window at least 80 x 25 (now 70 x 25)"
tmux -L "$SOCKET" resize-window -t e2e -x 80 -y 25
wait_for "Rebuild Messagefile"
settle
pane | grep -qF "Please make the window" && fail "resizing left the notice on the screen"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "x after the resizes did not end with status 0"
stop_tmux

# Ctrl-\, Ctrl-Z and fg, Ctrl-C under an interactive shell.
start_shell_in_tmux
keys "stty -g >'$ROOT/stty.before'" Enter
keys "'$QWKMAINT'" Enter
wait_for "Rebuild Messagefile"
settle
menu=$(pane_with_escapes)
keys 'C-\'
sleep 0.5
settle
[ "$(pane_with_escapes)" = "$menu" ] || fail "Ctrl-\\ changed the screen"
# The program is the pane shell's child: a run of the same binary in another
# test is not counted.
pane_pid=$(tmux -L "$SOCKET" display-message -p -t e2e '#{pane_pid}')
pgrep -P "$pane_pid" -f "^$QWKMAINT" >/dev/null || fail "Ctrl-\\ ended the program"
keys C-z
wait_for "Stopped"
pane | grep -qF "Rebuild Messagefile" && fail "the stopped program left its screen"
keys "fg" Enter
wait_for "Rebuild Messagefile"
settle
[ "$(pane_with_escapes)" = "$menu" ] || fail "after fg the screen is not as it was"
keys C-c
wait_for 'prompt$'
keys "echo status \$? >'$ROOT/status'; stty -g >'$ROOT/stty.after'" Enter
for _ in $(seq 50); do [ -s "$ROOT/stty.after" ] && break; sleep 0.1; done
grep -qx "status 130" "$ROOT/status" || fail "Ctrl-C: $(cat "$ROOT/status")"
cmp -s "$ROOT/stty.before" "$ROOT/stty.after" || fail "Ctrl-C left the terminal settings changed"
pane | grep -qF "Rebuild Messagefile" && fail "Ctrl-C left the menu on the terminal"
stop_tmux

# No colours: the current field stands out.
E2E_TERM=vt100 start_in_tmux /CONFIG
wait_for "Main Dir:"
settle
row=$(pane_with_escapes | sed -n 2p)
sgr=$'\e\\[[0-9;]*m'
grep -qE $'\e\\[[0-9;]*7m'"($sgr)*"'C:\\QWK\\' <<<"$row" || fail "the current field is not reverse: $row"
grep -qE $'\e\\[[0-9;]*4m'"($sgr)*"'C:\\QWK\\' <<<"$row" || fail "the other values are not underlined: $row"
keys Escape
wait_for "Rebuild Messagefile"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "the vt100 run did not end with status 0"
echo "terminal passes"
