# Help, version, mistyped options and the installed program. At a terminal
# "--help", "-h" and "/?" print the usage text and end with status 0 before
# any form appears, and write nothing; without a terminal the same, and
# "--version" prints the version. A word that names no option is reported on
# standard error with the list of options, and the run goes on as before with
# the same exit status. cmake --install puts the program and its manual page
# under the prefix.
source "$(dirname "$0")/lib.bash"

BUILD=$(dirname "$QWKMAINT")
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
export QWKMAINT_DRIVE_C="$ROOT"

# Every folder and file under $ROOT, files with their size and time, to see
# that nothing was created or changed.
snapshot() {
  find "$ROOT" \( -path "$ROOT/status" -o -path "$ROOT/err" \) -prune -o -type f -printf '%P %s %T@\n' -o -printf '%P/\n' | sort
}

# At a terminal: no configuration file, so anything but help would show the
# first-run form.
if command -v tmux >/dev/null; then
  for args in "--help" "-h" "/?" "/f:my.cfg/?"; do
    before=$(snapshot)
    start_in_tmux "'$args'"
    status=$(wait_for_exit)
    [ "$status" = 0 ] || fail "$args at a terminal ended with status $status"
    # The text is longer than the pane: its start is in the history.
    history=$(tmux -L "$SOCKET" capture-pane -p -S - -t e2e)
    grep -qxF "Usage: qwkmaint [option ...]" <<<"$history" || fail "$args at a terminal printed no usage"
    grep -qxF "More: man qwkmaint" <<<"$history" || fail "$args at a terminal printed part of the usage"
    grep -qF "Filename to use:" <<<"$history" && fail "$args at a terminal showed the configuration form"
    [ "$(snapshot)" = "$before" ] || fail "$args at a terminal changed files: $(snapshot)"
    stop_tmux
  done
else
  echo "tmux not found; the runs at a terminal are skipped"
fi

# Without a terminal. The words of $args split, and never as file patterns.
set -f
cd "$ROOT/QWK"
for args in "/?" "--help" "-h" "/NEWDB --help /QUILL"; do
  before=$(snapshot)
  out=$(timeout 10 "$QWKMAINT" $args </dev/null 2>"$ROOT/err") || fail "$args exited with $?"
  [ "$(head -n 1 <<<"$out")" = "Usage: qwkmaint [option ...]" ] || fail "$args printed: $out"
  for line in "  /REBUILDMSG  Rebuild Messagefile: compact the text file, recount conferences" \
    "  --version    print the version and end" "Exit status: 0 when the program ends normally; 1 after a failure (its message"; do
    grep -qxF -- "$line" <<<"$out" || fail "$args: no line '$line'"
  done
  [ ! -s "$ROOT/err" ] || fail "$args wrote to standard error: $(cat "$ROOT/err")"
  [ "$(snapshot)" = "$before" ] || fail "$args changed files"
done

version=$(timeout 10 "$QWKMAINT" --version </dev/null 2>"$ROOT/err") || fail "--version exited with $?"
[[ "$version" =~ ^qwkmaint\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version printed: $version"
[ ! -s "$ROOT/err" ] || fail "--version wrote to standard error"
grep -qF "\"qwkmaint ${version#qwkmaint }\"" "$SOURCE/docs/qwkmaint.1" ||
  fail "the manual page does not carry version ${version#qwkmaint }"

# Mistyped options: reported, then the run goes on as before.
options='Options: /F:file /CONFIG /NEWDB /QWKDB /CHECK /JSON /REPAIR /SPECIAL
         /REBUILDMSG /REBUILDHDR /REINDEX /QUILL /QUIET /LLL /? -h --help
         --version'
write_new_configuration "$ROOT/QWK/Mailfile.CFG"
out=$(timeout 10 "$QWKMAINT" /REINDX /QUILL </dev/null 2>"$ROOT/err") || fail "/REINDX /QUILL exited with $?"
[ -z "$out" ] || fail "/REINDX /QUILL printed: $out"
[ "$(cat "$ROOT/err")" = "qwkmaint: Unknown option /REINDX
$options" ] || fail "/REINDX /QUILL reported: $(cat "$ROOT/err")"
[ ! -e "$ROOT/QWK/MAILFILE.HDR" ] || fail "/REINDX ran the re-indexing"

out=$(timeout 10 "$QWKMAINT" --reindex /newdb /QUILL -x </dev/null 2>"$ROOT/err") ||
  fail "--reindex /newdb /QUILL -x exited with $?"
[ "$(cat "$ROOT/err")" = "qwkmaint: Unknown option --reindex
qwkmaint: Unknown option -x
$options" ] || fail "--reindex /newdb /QUILL -x reported: $(cat "$ROOT/err")"
grep -qF "Building Database ...." <<<"$out" || fail "/newdb did not run after the warning: $out"
[ -f "$ROOT/QWK/MAILFILE.HDR" ] || fail "/newdb created no database"

# The same exit status as without the word: here a key is needed.
if timeout 10 "$QWKMAINT" /REINDX </dev/null >/dev/null 2>"$ROOT/err"; then
  fail "/REINDX without /QUILL ran the menu without a keyboard"
fi
[ "$(head -n 1 "$ROOT/err")" = "qwkmaint: Unknown option /REINDX" ] || fail "no warning first: $(cat "$ROOT/err")"
grep -qF "A key is needed" "$ROOT/err" || fail "no message of the key: $(cat "$ROOT/err")"

# Words that hold an option, even with more around it, are not reported.
timeout 10 "$QWKMAINT" /f:Mailfile.cfg/QUILL /lllx </dev/null >/dev/null 2>"$ROOT/err" ||
  fail "/f:Mailfile.cfg/QUILL /lllx exited with $?"
[ ! -s "$ROOT/err" ] || fail "/f:Mailfile.cfg/QUILL /lllx was reported: $(cat "$ROOT/err")"

# The installed program and its manual page.
cmake --install "$BUILD" --prefix "$ROOT/prefix" >/dev/null || fail "cmake --install failed"
[ -x "$ROOT/prefix/bin/qwkmaint" ] || fail "no bin/qwkmaint under the prefix"
[ -f "$ROOT/prefix/share/man/man1/qwkmaint.1" ] || fail "no share/man/man1/qwkmaint.1 under the prefix"
[ "$("$ROOT/prefix/bin/qwkmaint" --version)" = "$version" ] || fail "the installed program is another version"
if command -v groff >/dev/null; then
  warnings=$(groff -man -Tutf8 -ww -z "$ROOT/prefix/share/man/man1/qwkmaint.1" 2>&1)
  [ -z "$warnings" ] || fail "the manual page has warnings: $warnings"
fi
if command -v man >/dev/null; then
  page=$(MANPATH="$ROOT/prefix/share/man" MANWIDTH=80 man qwkmaint 2>&1)
  for heading in SYNOPSIS OPTIONS "MENU COMMANDS" "CONFIGURATION FORM" ENVIRONMENT FILES "EXIT STATUS" EXAMPLES; do
    grep -qx "$heading" <<<"$page" || fail "man qwkmaint has no $heading"
  done
fi
echo "help, version, unknown options and install pass"
