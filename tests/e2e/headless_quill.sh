# Without a terminal: /QUILL loads the configuration, creates the scratch,
# main and message folders, prints nothing and never waits for a key;
# /NEWDB /QWKDB create both databases, which plain SQLite reads; a run that
# needs a key ends with a message and status 1; a damaged configuration file
# (with /CONFIG or not) or a missing one ends the run with its message and
# status 1 and nothing is created; control characters in a value are kept.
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

# Each job prints one summary line after its notice, and nothing else; no
# work file stays behind.
out=$(timeout 30 "$QWKMAINT" /REBUILDMSG /REBUILDHDR /REINDEX /QUILL </dev/null 2>"$ROOT/err") ||
  fail "the maintenance jobs exited with $?: $(cat "$ROOT/err")"
[ ! -s "$ROOT/err" ] || fail "the maintenance jobs wrote to standard error: $(cat "$ROOT/err")"
for summary in "Rebuild Messagefile: 0 messages kept, 0 removed, text 0 bytes to 0 bytes" \
  "Rebuild Headerfile: 0 headers, 0 cross-references and 2 conferences copied into a new C:\QWK\MAILFILE.HDR" \
  "Re-Index Files: 13 of 13 indexes of C:\QWK\MAILFILE.HDR made anew"; do
  grep -qxF "$summary" <<<"$out" || fail "no summary line \"$summary\" in: $out"
done
[ "$(grep -c . <<<"$out")" = 7 ] || fail "more than notices and summaries: $out"
leftovers=$(cd "$ROOT/QWK" && ls | grep -E '\.(LCK|HR~|HB~|FL~|FB~|PL~|PLN|WK~)$|-journal$' || true)
[ -z "$leftovers" ] || fail "work files left: $leftovers"

if timeout 10 "$QWKMAINT" </dev/null >/dev/null 2>"$ROOT/err"; then fail "the menu ran without a keyboard"; fi
[ -s "$ROOT/err" ] || fail "no message when a key was needed"
# A configuration file cut to 31 bytes, then one with a database name of nine
# characters: no folder, no database, the message on standard error.
cd "$ROOT"
rm -rf "$ROOT/QWK"
mkdir -p "$ROOT/QWK"
cd "$ROOT/QWK"
write_new_configuration "$ROOT/QWK/full.cfg"
for damage in truncated long-name; do
  if [ "$damage" = truncated ]; then
    head -c 31 "$ROOT/QWK/full.cfg" >"$ROOT/QWK/Mailfile.CFG"
  else
    # Length word 9 × 100 + 10 and the name MAILFILEX.
    { head -c 14 "$ROOT/QWK/full.cfg"; printf '\x8e\x03'; tail -c +17 "$ROOT/QWK/full.cfg" | head -c 24
      printf 'X'; tail -c +52 "$ROOT/QWK/full.cfg"; } >"$ROOT/QWK/Mailfile.CFG"
  fi
  for options in "/NEWDB /REINDEX /QUILL" "/CONFIG /NEWDB"; do
    status=0
    timeout 10 "$QWKMAINT" $options </dev/null >"$ROOT/out" 2>"$ROOT/err" || status=$?
    [ "$status" = 1 ] || fail "$damage configuration, $options: exit status $status"
    grep -qxF 'qwkmaint: Configuration file damaged: C:\QWK\Mailfile.CFG' "$ROOT/err" ||
      fail "$damage configuration, $options: $(cat "$ROOT/err")"
    [ "$(ls "$ROOT/QWK")" = "$(printf 'Mailfile.CFG\nfull.cfg')" ] ||
      fail "$damage configuration, $options created: $(ls "$ROOT/QWK")"
  done
done

# An escape and a bell in a value are characters of the value, not damage:
# the run goes on, and the file keeps them byte for byte.
{ head -c 27 "$ROOT/QWK/full.cfg"; tail -c +28 "$ROOT/QWK/full.cfg" | sed 's/Pkzip -k/Pk\x1b[2J\x07-k/'; } >"$ROOT/QWK/Mailfile.CFG"
cp "$ROOT/QWK/Mailfile.CFG" "$ROOT/escape.cfg"
out=$(timeout 10 "$QWKMAINT" /QUILL </dev/null 2>&1) || fail "a value with an escape: exit status $?: $out"
[ -z "$out" ] || fail "a value with an escape: $out"
cmp -s "$ROOT/QWK/Mailfile.CFG" "$ROOT/escape.cfg" || fail "the file with an escape was changed"

# A missing configuration file without a terminal: named, status 1, and not
# created.
cd "$ROOT"
rm -rf "$ROOT/QWK"
mkdir -p "$ROOT/QWK"
cd "$ROOT/QWK"
for options in "/F:NONE.CFG /QUILL" "/NEWDB" "/CONFIG"; do
  status=0
  timeout 10 "$QWKMAINT" $options </dev/null >"$ROOT/out" 2>"$ROOT/err" || status=$?
  [ "$status" = 1 ] || fail "$options without a configuration file: exit status $status"
  name=Mailfile.CFG
  [ "$options" = "/F:NONE.CFG /QUILL" ] && name=NONE.CFG
  [ "$(cat "$ROOT/err")" = "qwkmaint: Configuration file not found: C:\\QWK\\$name" ] ||
    fail "$options without a configuration file: $(cat "$ROOT/err")"
  [ -z "$(ls "$ROOT/QWK")" ] || fail "$options without a configuration file created: $(ls "$ROOT/QWK")"
done
echo "headless runs pass"
