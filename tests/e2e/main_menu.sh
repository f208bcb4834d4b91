# The main menu in a real terminal: six items from column 28; Esc then n
# brings it back exactly; an unlisted key ("€" included) buzzes and changes
# nothing; idle it uses well
# under 1% of a core; x ends with status 0 and the terminal restored.
source "$(dirname "$0")/lib.bash"
need_tmux

write_new_configuration "$ROOT/QWK/Mailfile.CFG"
start_in_tmux
wait_for "Rebuild Messagefile"
settle
menu=$(pane)
for row in "9:Configure" "10:Dos Shell" "11:Rebuild Headerfile" "12:Rebuild Messagefile" "13:Special" "14:EXit"; do
  number=${row%%:*}
  label=${row#*:}
  line=$(sed -n "${number}p" <<<"$menu")
  [ "${line:27:${#label}}" = "$label" ] || fail "row $number shows '$line'"
done
before=$(pane_with_escapes)

keys Escape
wait_for "Do you want to Exit? (Y/N):"
keys n
settle
[ "$(pane_with_escapes)" = "$before" ] || fail "Esc then n did not bring the menu back as it was"

# Any unlisted key buzzes and changes nothing: a character that code page
# 437 lacks, as a UTF-8 terminal sends it, and a function key.
[ "$(bell_rung)" = 0 ] || fail "the bell rang before any key"
keys -l '€'
wait_for_bell
keys F1
sleep 0.5
settle
[ "$(pane_with_escapes)" = "$before" ] || fail "an unlisted key changed the screen"

# The program is the pane's child: another run of the same binary elsewhere
# on the machine is not counted.
pane_pid=$(tmux -L "$SOCKET" display-message -p -t e2e '#{pane_pid}')
pid=$(pgrep -P "$pane_pid" -f "^$QWKMAINT" | head -n 1)
[ -n "$pid" ] || fail "the program is not running"
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
t0=$(ticks "$pid")
sleep 3
t1=$(ticks "$pid")
# 3 seconds are 300 clock ticks of 10 ms; 1% of a core would be 3 ticks.
[ $((t1 - t0)) -le 2 ] || fail "idle at the menu the program used $((t1 - t0)) ticks in 3 seconds"

keys x
status=$(wait_for_exit)
[ "$status" = 0 ] || fail "x ended with status $status"
settle
pane | grep -qF "before" || fail "the terminal was not restored"
pane | grep -qF "Configure" && fail "the menu is still on the terminal"
echo "main menu passes"
