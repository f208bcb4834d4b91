# Ctrl-C in the middle of Rebuild Messagefile at a terminal: the program ends
# with the terminal given back, the pair holds its old or its new generation
# whole, and running the job again leaves the new one and no work file.
source "$(dirname "$0")/lib.bash"
need_tmux

BUILD=$(dirname "$QWKMAINT")
for tool in make_sample check_pair; do
  [ -x "$BUILD/$tool" ] || fail "$tool is not built beside qwkmaint"
done
export QWKMAINT_DRIVE_C="$ROOT"
# Large enough that the job stays on the screen for a good part of a second
# at a terminal, where the pane is read every tenth of a second.
timeout 300 "$BUILD/make_sample" --messages 100000 --dir "$ROOT/QWK" --config "$ROOT/QWK/Mailfile.CFG" >/dev/null ||
  fail "make_sample could not make the sample"
"$BUILD/check_pair" describe "$ROOT" >"$ROOT/old"
cp -a "$ROOT/QWK" "$ROOT/template"

# The generation an uninterrupted run gives.
mkdir -p "$ROOT/ref"
cp -a "$ROOT/QWK" "$ROOT/ref/QWK"
start=$(date +%s%N)
(cd "$ROOT/ref/QWK" && QWKMAINT_DRIVE_C="$ROOT/ref" timeout 300 "$QWKMAINT" /REBUILDMSG /QUILL </dev/null >/dev/null) ||
  fail "the uninterrupted run failed (status $?; 124: it did not end within 300 seconds)"
duration_ms=$((($(date +%s%N) - start) / 1000000))
"$BUILD/check_pair" describe "$ROOT/ref" >"$ROOT/new"

interrupted=0
# Ctrl-C at a fifth and at three fifths of the job's own time; on a busy
# machine both can come too late, and then a third one comes at once after
# the job's notice.
for tenths in 2 6 0; do
  [ "$tenths" != 0 ] || ((interrupted == 0)) || break
  delay=$(printf '%d.%03d' $((duration_ms * tenths / 10000)) $((duration_ms * tenths / 10 % 1000)))
  start_shell_in_tmux
  keys "'$QWKMAINT' /REBUILDMSG /QUILL" Enter
  wait_for "Re-Building Message File"
  sleep "$delay"
  keys C-c
  # A job cut short by Ctrl-C ends the command line it was on: the status
  # is asked for on the next one.
  wait_for 'prompt$'
  keys "echo \$? >'$ROOT/status'" Enter
  for _ in $(seq 100); do
    [ -s "$ROOT/status" ] && break
    sleep 0.1
  done
  [ -s "$ROOT/status" ] || fail "the program did not end after Ctrl-C"
  status=$(cat "$ROOT/status")
  stop_tmux
  [ "$status" = 0 ] || interrupted=$((interrupted + 1))
  verdict=$("$BUILD/check_pair" judge "$ROOT" "$ROOT/old" "$ROOT/new") ||
    fail "after Ctrl-C at ${delay} s (status $status): $verdict"
  (cd "$ROOT/QWK" && timeout 300 "$QWKMAINT" /REBUILDMSG /QUILL </dev/null >/dev/null 2>"$ROOT/err") ||
    fail "the run after Ctrl-C failed (status $?; 124: it did not end within 300 seconds): $(cat "$ROOT/err")"
  verdict=$("$BUILD/check_pair" judge "$ROOT" "$ROOT/old" "$ROOT/new")
  [ "$verdict" = new ] || fail "after the run that followed Ctrl-C: $verdict"
  "$BUILD/check_pair" leftovers "$ROOT" >"$ROOT/left" || fail "work files left: $(cat "$ROOT/left")"
  # The next round starts from the old generation again.
  rm -rf "$ROOT/QWK"
  cp -a "$ROOT/template" "$ROOT/QWK"
done
((interrupted > 0)) || fail "Ctrl-C never came while the job ran (it takes $duration_ms ms)"
echo "Ctrl-C left a whole pair every time ($interrupted runs were cut short)"
