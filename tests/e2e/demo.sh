# The demo folder in a real terminal: made as scripts/demo makes it, every
# menu command does real work on the sample database at once. Rebuild
# Headerfile keeps every record, Rebuild Messagefile removes the deleted
# messages and keeps the counters, Re-Index Files drops a foreign index, "q"
# makes the packet database, Configure shows the configuration, Dos Shell
# comes back, Build DB empties the database and Special refuses it; with
# /F:EARLIER.CFG Special converts the earlier-layout sample with its counters.
source "$(dirname "$0")/lib.bash"
need_tmux

MAKE_SAMPLE="$(dirname "$QWKMAINT")/make_sample"
[ -x "$MAKE_SAMPLE" ] || fail "make_sample is not built beside qwkmaint"
DB="$ROOT/QWK/MAILFILE.HDR"

# The demo folder as scripts/demo prepares it, with drive C: at $ROOT.
export QWKMAINT_DRIVE_C="$ROOT"
timeout 300 "$MAKE_SAMPLE" --messages 3000 --earlier --dir "$ROOT/QWK/EARLIER" --config "$ROOT/QWK/EARLIER.CFG" >/dev/null ||
  fail "make_sample could not make the earlier sample"
made=$(timeout 300 "$MAKE_SAMPLE" --messages 3000 --dir "$ROOT/QWK" --config "$ROOT/QWK/Mailfile.CFG") ||
  fail "make_sample could not make the sample"
removable=$(sed -n 's/.*headers (\([0-9]*\) to be removed).*/\1/p' <<<"$made")
[ -n "$removable" ] || fail "make_sample said: $made"

query() { sqlite3 "$1" "$2"; }
counters() { query "$1" "SELECT CONFNO, NEW, ARCHIVED, TOTALMSGS FROM ConfHdr ORDER BY CONFNO"; }

wait_gone() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" || return 0
    sleep 0.1
  done
  fail "\"$1\" did not go away"
}

# Presses `key` in the menu and waits until the command has run: the keys
# are read one after the other, so once Esc brings up the exit question, the
# command is done; "n" goes back to the menu.
menu_command() {
  keys "$1"
  keys Escape
  wait_for "Do you want to Exit? (Y/N):"
  keys n
  wait_gone "Do you want to Exit? (Y/N):"
  wait_for "Rebuild Messagefile"
}

start_in_tmux /LLL
wait_for "Re-index Files"

[ "$(query "$DB" "SELECT count(*) FROM MainHdr")" = 3000 ] || fail "the sample does not hold 3000 headers"
before=$(counters "$DB")
menu_command h
[ -f "$ROOT/QWK/MAILFILE.HDB" ] || fail "Rebuild Headerfile left no .HDB"
[ "$(query "$DB" "SELECT count(*) FROM MainHdr")" = 3000 ] || fail "Rebuild Headerfile lost headers"
[ "$(counters "$DB")" = "$before" ] || fail "Rebuild Headerfile changed the counters"

text_before=$(stat -c %s "$ROOT/QWK/MAILFILE.FIL")
menu_command m
[ -f "$ROOT/QWK/MAILFILE.FIB" ] || fail "Rebuild Messagefile left no .FIB"
[ "$(query "$DB" "SELECT count(*) FROM MainHdr")" = $((3000 - removable)) ] ||
  fail "Rebuild Messagefile did not remove the $removable deleted headers"
[ "$(stat -c %s "$ROOT/QWK/MAILFILE.FIL")" -lt "$text_before" ] || fail "the text file did not shrink"
[ "$(counters "$DB")" = "$before" ] || fail "Rebuild Messagefile counted otherwise than the sample"
[ "$(query "$DB" "SELECT count(*) FROM MainHdr WHERE CAST(STATUS AS TEXT) IN ('D', 'C') OR EXPDATE = -1")" = 0 ] ||
  fail "deleted headers are left"

query "$DB" 'CREATE INDEX "MainHdr.Expiry" ON "MainHdr" ("EXPDATE")'
menu_command r
[ "$(query "$DB" "SELECT count(*) FROM sqlite_schema WHERE name = 'MainHdr.Expiry'")" = 0 ] ||
  fail "Re-Index Files left the foreign index"
[ "$(query "$DB" "SELECT count(*) FROM sqlite_schema WHERE type = 'index'")" = 13 ] ||
  fail "Re-Index Files did not leave the 13 indexes"

menu_command q
[ "$(query "$ROOT/QWK/SCRATCH/Messages.HDR" "SELECT count(*) FROM sqlite_schema WHERE type = 'index'")" = 11 ] ||
  fail "q made no packet database with its indexes"

keys c
wait_for 'Main Dir:       C:\QWK\'
wait_for "Filename to use: MAILFILE"
keys Escape
wait_for "Rebuild Messagefile"

keys d
wait_gone "Rebuild Messagefile"
keys -l "exit"
keys Enter
wait_for "Rebuild Messagefile"

menu_command b
[ "$(query "$DB" "SELECT count(*) FROM MainHdr")" = 0 ] || fail "Build DB left headers"
[ ! -s "$ROOT/QWK/MAILFILE.FIL" ] || fail "Build DB left text"

# Special on a database of the current layout: refused, nothing changed.
sum_before=$(md5sum "$DB")
keys s
status=$(wait_for_exit)
[ "$status" = 1 ] || fail "Special on the current layout ended with status $status"
pane | grep -qF "Not a message database of the earlier record layout" || fail "Special gave no reason"
[ "$(md5sum "$DB")" = "$sum_before" ] || fail "Special changed the database it refused"
stop_tmux

# The earlier-layout sample through its own configuration file.
EARLIER="$ROOT/QWK/EARLIER/MAILFILE.HDR"
counts="NEW, ARCHIVED, DELETED, TOTALMSGS"
before=$(query "$EARLIER" "SELECT CONFNO, $counts FROM ConfHdr ORDER BY CONFNO")
start_in_tmux /F:EARLIER.CFG
wait_for "Rebuild Messagefile"
menu_command s
[ "$(query "$EARLIER" "SELECT count(*) FROM pragma_table_info('ConfHdr') WHERE name = 'KILLED'")" = 0 ] ||
  fail "Special left the earlier conference layout"
[ "$(query "$EARLIER" "SELECT type FROM pragma_table_info('MainHdr') WHERE name = 'EXPDATE'")" = INT16 ] ||
  fail "Special left the earlier header layout"
[ "$(query "$EARLIER" "SELECT count(*) FROM MainHdr")" = 3000 ] || fail "Special lost headers"
[ "$(query "$EARLIER" "SELECT CONFNO, $counts FROM ConfHdr ORDER BY CONFNO")" = "$before" ] ||
  fail "Special counted otherwise than the sample"
menu_command m
[ -f "$ROOT/QWK/EARLIER/MAILFILE.FIB" ] || fail "Rebuild Messagefile did not run on the converted sample"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "x did not end the program with status 0"
echo "demo folder passes"
