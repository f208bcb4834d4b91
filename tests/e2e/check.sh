# "/CHECK" as a user and a script meet it. Without a terminal: status 0 on the
# sound sample, 4 with damage (the finding names its job), 1 when there is no
# database; "/JSON" gives one JSON object per line; on a file system mounted
# read-only (where this run may mount one) it checks and creates nothing. At a
# terminal: a notice while it reads, then its findings in a window that PgDn
# and End page through, then Esc brings the menu.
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
