# "/CHECK" as a user and a script meet it. Without a terminal: status 0 on the
# sound sample, 4 with damage (the finding names its job), 1 when there is no
# database; "/JSON" gives one JSON object per line, what the compaction would
# free among them; beside the journal of a writer stopped before its commit it
# names the writer first and checks the database as the next job will find
# it, changing neither file; damage in page 1 is damage that "/REPAIR" mends,
# and no finding names a job that refuses; on a file system mounted
# read-only (where this run may mount one) it checks and creates nothing. At a
# terminal: a notice while it reads, then its findings in a window that PgDn
# and End page through, then Esc brings the menu; with "/JSON" neither the
# notice nor the window, and the JSON lines once the terminal is given back.
source "$(dirname "$0")/lib.bash"

MAKE_SAMPLE="$(dirname "$QWKMAINT")/make_sample"
[ -x "$MAKE_SAMPLE" ] || fail "make_sample is not built beside qwkmaint"
export QWKMAINT_DRIVE_C="$ROOT"
"$MAKE_SAMPLE" --messages 3000 --dir "$ROOT/QWK" --config "$ROOT/QWK/Mailfile.CFG" >/dev/null ||
  fail "make_sample could not make the sample"
cd "$ROOT/QWK"

check() {
  status=0
  out=$(timeout 60 "$QWKMAINT" "$@" </dev/null 2>"$ROOT/err") || status=$?
}

check /CHECK /QUILL
[ "$status" = 0 ] || fail "/CHECK of the sample ended with $status: $out $(cat "$ROOT/err")"
grep -q "^Check: C:\\\\QWK\\\\MAILFILE.HDR: sound, " <<<"$out" || fail "/CHECK printed: $out"

check /CHECK /JSON /QUILL
[ "$status" = 0 ] || fail "/CHECK /JSON ended with $status"
while IFS= read -r line; do
  [[ "$line" == \{*\} ]] || fail "/CHECK /JSON printed a line that is no JSON object: $line"
done <<<"$out"
tail -n 1 <<<"$out" | grep -qF '"kind":"summary"' || fail "/CHECK /JSON ended without its summary: $out"
if command -v python3 >/dev/null; then
  python3 -c 'import json, sys; [json.loads(l) for l in sys.stdin]' <<<"$out" ||
    fail "/CHECK /JSON printed lines that do not parse"
fi
grep -q '^{"kind":"compaction","file":"C:\\\\QWK\\\\MAILFILE.FIL","text_bytes":[0-9]*,"free_bytes":[0-9]*,' \
  <<<"$out" || fail "/CHECK /JSON gave no compaction object: $out"

# A writer stopped in the middle of its commit: its changes (every body past
# the end of the text file) partly in the database, the journal beside it.
cp MAILFILE.HDR "$ROOT/sound.HDR"
sqlite3 MAILFILE.HDR >/dev/null <<SQL
PRAGMA cache_size = 1;
BEGIN;
UPDATE MainHdr SET MLEN = MLEN + 100000000;
.shell cp MAILFILE.HDR "$ROOT/stopped.HDR"; cp MAILFILE.HDR-journal "$ROOT/stopped.HDR-journal"
ROLLBACK;
SQL
cp "$ROOT/stopped.HDR" MAILFILE.HDR
cp "$ROOT/stopped.HDR-journal" MAILFILE.HDR-journal
before=$(md5sum MAILFILE.HDR MAILFILE.HDR-journal)
for json in "" /JSON; do
  # shellcheck disable=SC2086 # no word, or one
  check /CHECK $json /QUILL
  [ "$status" = 0 ] || fail "/CHECK $json beside a journal ended with $status: $out $(cat "$ROOT/err")"
  head -n 1 <<<"$out" | grep -qF "left the journal of its changes" ||
    fail "/CHECK $json beside a journal did not name the writer first: $out"
  head -n 1 <<<"$out" | grep -qF "/REINDEX" || fail "/CHECK $json named no job for the journal: $out"
  [ "$(md5sum MAILFILE.HDR MAILFILE.HDR-journal)" = "$before" ] || fail "/CHECK $json changed the pair"
done
rm MAILFILE.HDR-journal
cp "$ROOT/sound.HDR" MAILFILE.HDR

# Page 1 damaged past the file header: "/REPAIR" saves from it.
printf '%0100d' 0 | tr 0 '\377' | dd of=MAILFILE.HDR bs=1 seek=100 conv=notrunc status=none
check /CHECK /QUILL
[ "$status" = 4 ] || fail "/CHECK of a damaged page 1 ended with $status: $out $(cat "$ROOT/err")"
grep -q "; run /REPAIR: C:\\\\QWK\\\\MAILFILE.HDR$" <<<"$out" || fail "/CHECK of a damaged page 1 printed: $out"
cp "$ROOT/sound.HDR" MAILFILE.HDR

# No job mends an empty database file: what to do instead, and no job that
# refuses.
: >MAILFILE.HDR
check /CHECK /QUILL
[ "$status" = 4 ] || fail "/CHECK of an empty file ended with $status"
grep -qF "restore it from a backup, or run /NEWDB" <<<"$out" || fail "/CHECK of an empty file printed: $out"
grep -qF "run /REPAIR" <<<"$out" && fail "/CHECK of an empty file names /REPAIR: $out"
cp "$ROOT/sound.HDR" MAILFILE.HDR

# A read-only file system: a tmpfs with a copy of the pair, remounted
# read-only. Only a run that may mount tries it.
if mkdir -p "$ROOT/RO" && mount -t tmpfs -o size=64m tmpfs "$ROOT/RO" 2>/dev/null; then
  trap 'umount "$ROOT/RO" 2>/dev/null || true; cleanup' EXIT
  mkdir "$ROOT/RO/QWK"
  cp -a "$ROOT/QWK/." "$ROOT/RO/QWK/"
  mount -o remount,ro "$ROOT/RO" || fail "the tmpfs could not be made read-only"
  before=$(ls -la "$ROOT/RO/QWK")
  status=0
  out=$(cd "$ROOT/RO/QWK" && QWKMAINT_DRIVE_C="$ROOT/RO" timeout 60 "$QWKMAINT" /CHECK /QUILL \
    </dev/null 2>"$ROOT/err") || status=$?
  [ "$status" = 0 ] || fail "/CHECK on a read-only file system ended with $status: $out $(cat "$ROOT/err")"
  [ "$(ls -la "$ROOT/RO/QWK")" = "$before" ] || fail "/CHECK changed the read-only folder"
  umount "$ROOT/RO"
  trap cleanup EXIT
else
  echo "no tmpfs could be mounted; the read-only file system is left to the unit tests"
fi

# Damage: a body past the end of the text file.
sqlite3 MAILFILE.HDR "UPDATE MainHdr SET MLEN = MLEN + 100000 WHERE rowid = (SELECT max(rowid) FROM MainHdr)"
check /CHECK /QUILL
[ "$status" = 4 ] || fail "/CHECK of a damaged pair ended with $status"
grep -q "lies outside the text file .*; run /REBUILDMSG: C:\\\\QWK\\\\MAILFILE.FIL$" <<<"$out" ||
  fail "/CHECK of a damaged pair printed: $out"
ls "$ROOT/QWK" | grep -qE '\.(LCK|HR~|PL~)$' && fail "/CHECK left a work file: $(ls "$ROOT/QWK")"

# No database: it could not check.
mv MAILFILE.HDR SAVED.HDR
check /CHECK /QUILL
[ "$status" = 1 ] || fail "/CHECK without a database ended with $status"
grep -qF "Message database not found" "$ROOT/err" || fail "/CHECK without a database said: $(cat "$ROOT/err")"
mv SAVED.HDR MAILFILE.HDR

# At a terminal.
if ! command -v tmux >/dev/null; then
  echo "tmux not found; the run at a terminal is skipped"
  exit 0
fi
start_in_tmux /CHECK
wait_for "Lines 1-"
pane | grep -qF "lies outside the text file" || fail "the window does not show the finding"
keys NPage
keys End
wait_for "Check: C:\\QWK\\MAILFILE.HDR: 1 damaged"
keys Escape
wait_for "Rebuild Messagefile"
keys x
[ "$(wait_for_exit)" = 4 ] || fail "/CHECK at a terminal did not end with status 4"

# "/JSON" is for programs: at a terminal too no notice, no window and no key
# waited for; the lines once the terminal is given back. Everything written
# to the pane is logged, so that a window drawn and wiped again is seen too;
# the text check's run first shows that the log holds its window. (Whether
# the notice reaches the terminal at all depends on how long the check takes:
# the session tests see the screen untouched.)
json_history() { tmux -L "$SOCKET" capture-pane -p -J -S - -t e2e | grep '^{"kind":' || true; }
start_shell_in_tmux
tmux -L "$SOCKET" pipe-pane -o -t e2e "cat >>'$ROOT/pane.log'"
keys "'$QWKMAINT' /CHECK /QUILL; echo \$? >'$ROOT/status'" Enter
wait_for "Lines 1-"
keys Escape
[ "$(wait_for_exit)" = 4 ] || fail "/CHECK /QUILL at a terminal did not end with status 4"
grep -qF "Lines 1-" "$ROOT/pane.log" || fail "the pane's log holds no window of the text check"
: >"$ROOT/pane.log"
rm -f "$ROOT/status"
keys clear Enter
keys "'$QWKMAINT' /CHECK /JSON /QUILL; echo \$? >'$ROOT/status'" Enter
# No key is typed: a window that waited for one would never end.
[ "$(wait_for_exit)" = 4 ] || fail "/CHECK /JSON /QUILL at a terminal did not end with status 4"
grep -qF "Lines 1-" "$ROOT/pane.log" && fail "/CHECK /JSON at a terminal showed its window"
wait_for '"kind":"summary"'
json=$(json_history)
grep -qF '"kind":"body-outside","damage":true,' <<<"$json" ||
  fail "/CHECK /JSON at a terminal printed no finding: $json"
tail -n 1 <<<"$json" | grep -qF '"kind":"summary","database":"C:\\QWK\\MAILFILE.HDR","sound":false,' ||
  fail "/CHECK /JSON at a terminal ended without its summary: $json"
if command -v python3 >/dev/null; then
  python3 -c 'import json, sys; [json.loads(l) for l in sys.stdin]' <<<"$json" ||
    fail "/CHECK /JSON at a terminal printed lines that do not parse: $json"
fi

# Without "/QUILL" the menu follows at once, and the lines come when it ends.
rm -f "$ROOT/status"
keys clear Enter
keys "'$QWKMAINT' /CHECK /JSON; echo \$? >'$ROOT/status'" Enter
wait_for "Rebuild Messagefile"
keys x
[ "$(wait_for_exit)" = 4 ] || fail "/CHECK /JSON at a terminal did not end with status 4 after the menu"
wait_for '"kind":"summary"'
