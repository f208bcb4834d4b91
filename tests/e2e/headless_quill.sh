# Without a terminal: /QUILL loads the configuration, creates the scratch,
# main and message folders, prints nothing and never waits for a key;
# /NEWDB /QWKDB create both databases, which plain SQLite reads; a run that
# needs a key ends with a message and status 1.
source "$(dirname "$0")/lib.bash"

write_new_configuration "$ROOT/QWK/Mailfile.CFG"
cd "$ROOT/QWK"
export QWKMAINT_DRIVE_C="$ROOT"

out=$(timeout 10 "$QWKMAINT" /QUILL </dev/null 2>&1) || fail "/QUILL exited with $?"
[ -z "$out" ] || fail "/QUILL printed: $out"
[ -d "$ROOT/QWK/SCRATCH" ] || fail "the scratch folder was not created"

out=$(timeout 10 "$QWKMAINT" /newdb /qwkdb /quill </dev/null) || fail "/NEWDB /QWKDB /QUILL exited with $?"
grep -qF "Building Database ...." <<<"$out" || fail "no notice of the database creation: $out"
grep -qF "Updating Conference Table" <<<"$out" || fail "no notice of the packet database: $out"
[ -f "$ROOT/QWK/MAILFILE.HDR" ] && [ -f "$ROOT/QWK/MAILFILE.FIL" ] || fail "database files missing"
[ ! -s "$ROOT/QWK/MAILFILE.FIL" ] || fail "the message text file is not empty"
[ ! -e "$ROOT/QWK/MAILFILE.HDR-journal" ] || fail "a journal was left beside the database"

tables=$(sqlite3 "$ROOT/QWK/MAILFILE.HDR" "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")
[ "$tables" = "$(printf 'AltHdr\nConfHdr\nMainHdr\nMasterRec')" ] || fail "tables: $tables"
confs=$(sqlite3 "$ROOT/QWK/MAILFILE.HDR" "SELECT CONFNO, hex(CONFNAME) FROM ConfHdr ORDER BY rowid")
[ "$confs" = "9001|506572736F6E616C204D61696C2020
9002|5265706C6965732020202020202020" ] || fail "conferences: $confs"
master=$(sqlite3 "$ROOT/QWK/MAILFILE.HDR" "SELECT NOCONFS, DEFEXPIRY, KILLDELAY, hex(PADDING) FROM MasterRec")
[ "$master" = "2|14|2|00000000000000000000" ] || fail "master record: $master"
indexes=$(sqlite3 "$ROOT/QWK/SCRATCH/Messages.HDR" "SELECT count(*) FROM sqlite_master WHERE type='index'")
[ "$indexes" = 11 ] || fail "packet database indexes: $indexes"

if timeout 10 "$QWKMAINT" </dev/null >/dev/null 2>"$ROOT/err"; then fail "the menu ran without a keyboard"; fi
[ -s "$ROOT/err" ] || fail "no message when a key was needed"
echo "headless runs pass"
