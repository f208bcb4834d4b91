# Under LANG=C, whose character set is ASCII, the program writes no byte
# above 127 to the terminal: the frames of the form and of the menu come in
# the terminal's line-drawing characters (tmux-256color selects them with
# SO), which tmux holds as such and capture-pane shows as their VT100
# letters (l q k for a top edge). Everything the program writes is recorded
# with pipe-pane, which starts before the program does.
source "$(dirname "$0")/lib.bash"
need_tmux

write_new_configuration "$ROOT/QWK/Mailfile.CFG"
RAW="$ROOT/raw"

# The pane waits for $ROOT/go, so that the recording misses nothing.
new_server
rm -f "$ROOT/status" "$ROOT/go" "$RAW"
tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
  "cd '$ROOT/QWK' && until [ -e '$ROOT/go' ]; do sleep 0.05; done;
   env -u LC_ALL -u LC_CTYPE LANG=C TERM=tmux-256color QWKMAINT_DRIVE_C='$ROOT' '$QWKMAINT' /CONFIG;
   echo \$? >'$ROOT/status'; sleep 600"
tmux -L "$SOCKET" pipe-pane -t e2e "cat >>'$RAW'"
touch "$ROOT/go"

edge() { printf '%s%*s%s' "$1" "$3" '' "$2" | tr ' ' q; }

wait_for "Main Dir:"
settle
[ "$(pane | sed -n 1p)" = "$(edge l k 78)" ] || fail "the form's top edge: $(pane | sed -n 1p)"
[ "$(pane | sed -n 3p)" = "$(edge t u 78)" ] || fail "the form's separator: $(pane | sed -n 3p)"
[ "$(pane | sed -n 25p)" = "$(edge m j 78)" ] || fail "the form's bottom edge: $(pane | sed -n 25p)"
pane_with_escapes | sed -n 1p | grep -q $'\x0e' || fail "the form's top edge is not line drawing"

keys Escape
wait_for "Rebuild Messagefile"
settle
line=$(pane | sed -n 8p)
[ "${line:25:24}" = "$(edge l k 22)" ] || fail "the menu's top edge: $line"
line=$(pane | sed -n 15p)
[ "${line:25:24}" = "$(edge m j 22)" ] || fail "the menu's bottom edge: $line"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "x did not end with status 0"

# The recording is complete once it holds the end of the alternate screen.
leave=$(tput -T tmux-256color rmcup)
for _ in $(seq $((E2E_DEADLINE_SECONDS * 10))); do
  grep -qaF -- "$leave" "$RAW" && break
  sleep 0.1
done
grep -qaF -- "$leave" "$RAW" || fail "the recording lacks the end of the alternate screen"
high=$(LC_ALL=C tr -d '\000-\177' <"$RAW" | wc -c)
[ "$high" = 0 ] || fail "$high bytes above 127 went to the terminal, the first at offset $(
  LC_ALL=C grep -abo $'[\x80-\xff]' "$RAW" | head -n 1 | cut -d: -f1)"
grep -qaF -- "$(tput -T tmux-256color smacs)" "$RAW" || fail "no line-drawing characters were selected"
echo "the C locale gets line drawing and no byte above 127"
