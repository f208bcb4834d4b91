# The configuration form in a real terminal. A start without a configuration
# file shows the first-run form with the defaults and the notice; Enter writes
# the 90-byte file of a new configuration in C:\QWK and the main menu follows.
# A second first run that edits Main Dir fills the other directories, and
# Escape on the first run leaves no configuration file behind.
set -euo pipefail

QWKMAINT=${1:?usage: $0 path/to/qwkmaint}
QWKMAINT=$(cd "$(dirname "$QWKMAINT")" && pwd)/$(basename "$QWKMAINT")

if ! command -v tmux >/dev/null; then
  echo "tmux not found"
  exit 0
fi

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/qwkmaint-form-XXXXXX")
SOCKET="qwkmaint-form-$$"
CONFIG="$ROOT/QWK/Mailfile.CFG"
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  rm -rf "$ROOT"
}
trap cleanup EXIT

pane() { tmux -L "$SOCKET" capture-pane -p -t form; }
keys() { tmux -L "$SOCKET" send-keys -t form "$@"; }

fail() {
  echo "FAIL: $*" >&2
  if tmux -L "$SOCKET" has-session -t form 2>/dev/null; then
    echo "--- pane ---" >&2
    pane >&2 || true
  fi
  exit 1
}

# Starts the program in C:\QWK in an 80×25 pane; its exit status goes to
# $ROOT/status.
start() {
  rm -f "$ROOT/status"
  mkdir -p "$ROOT/QWK"
  tmux -L "$SOCKET" -f /dev/null new-session -d -s form -x 80 -y 25 \
    "cd '$ROOT/QWK' && TERM=xterm-256color QWKMAINT_DRIVE_C='$ROOT' '$QWKMAINT'; echo \$? >'$ROOT/status'; sleep 600"
}

stop() { tmux -L "$SOCKET" kill-server 2>/dev/null || true; }

# Waits up to 10 seconds for `text` on the pane.
wait_for() {
  for _ in $(seq 100); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "\"$1\" did not appear"
}

# Waits up to 10 seconds for the program to end and checks its status.
wait_for_exit() {
  for _ in $(seq 100); do
    if [ -s "$ROOT/status" ]; then
      [ "$(cat "$ROOT/status")" = 0 ] || fail "the program ended with status $(cat "$ROOT/status")"
      return 0
    fi
    sleep 0.1
  done
  fail "the program did not end"
}

# The first-run form with every default of C:\QWK.
expect_first_run_form() {
  wait_for "Configuring is easy, but it contains important information!"
  wait_for "Please Read the documentation on configuring this reader!!"
  local screen
  screen=$(pane)
  for text in \
    'Main Dir:       C:\QWK\               Message file Dir: C:\QWK\' \
    'QWK file Dir:   C:\QWK\               Scratch Dir:      C:\QWK\SCRATCH\' \
    'Replies Dir:    C:\QWK\               Editor name:      EDITOR.BAT' \
    'Tagline File:   *.TAG                 List Utility:     LIST' \
    'Archiver:       Pkzip -k              De-Archiver:      Pkunzip -o' \
    'Filename to use: MAILFILE             Max Message Lines:   100' \
    'Max Packet to Keep:  0      Replacement Symbol: @   Auto Imports:       N' \
    'Subjects Only:      N       Rename Packets:     Y   Zip Hdr:            N' \
    'Import Personal:    Y       Paragraph Quotes:   Y' \
    'By default, Only display Conferences in use (Y/N): Y'; do
    grep -qF -- "$text" <<<"$screen" || fail "the form does not show: $text"
  done
}

# Run 1: the first-run form saved unchanged.
start
expect_first_run_form
keys Enter
wait_for "Rebuild Messagefile"
printf '        \x90\x01\xb0\x04\x00\x00\x2a\x03\x95\x01\x2a\x03\xe8\x00\x00\x00\x64\x00@' >"$ROOT/expected"
printf 'CQWKCQWK\\SCRATCHMAILFILEEDITOR.BATLIST*.TAG' >>"$ROOT/expected"
printf 'Pkzip -kPkunzip -o\x00\x00' >>"$ROOT/expected"
[ "$(stat -c %s "$ROOT/expected")" = 90 ] || fail "the expected file is not 90 bytes"
if ! cmp "$CONFIG" "$ROOT/expected"; then
  echo "written:" >&2
  od -An -c "$CONFIG" >&2 || true
  fail "the configuration file differs from a new configuration"
fi
[ -d "$ROOT/QWK/SCRATCH" ] || fail "the scratch folder was not created"
keys x
wait_for_exit
stop

# Run 2: a first run that edits Main Dir, then leaves with Escape.
rm -rf "$ROOT/QWK"
start
expect_first_run_form
keys -l MAIL
keys Enter
wait_for 'Main Dir:       C:\QWK\MAIL\          Message file Dir: C:\QWK\MAIL\'
screen=$(pane)
for text in \
  'QWK file Dir:   C:\QWK\MAIL\          Scratch Dir:      C:\QWK\MAIL\Scratch\' \
  'Replies Dir:    C:\QWK\MAIL\          Editor name:      EDITOR.BAT'; do
  grep -qF -- "$text" <<<"$screen" || fail "the directories did not follow Main Dir: $text"
done
[ -e "$CONFIG" ] || fail "the first-run form has no (empty) configuration file open"
# Escape removes the empty file; loading the configuration then finds none
# and brings the first-run form back with the defaults.
keys Escape
wait_for 'Main Dir:       C:\QWK\               Message file Dir: C:\QWK\'
expect_first_run_form
keys Escape
wait_for "Rebuild Messagefile"
[ ! -e "$CONFIG" ] || fail "Escape on the first run left $CONFIG behind"
keys x
wait_for_exit
[ ! -e "$CONFIG" ] || fail "a configuration file is left after the program ended"
stop

echo "configuration form end-to-end: pass"
