# The configuration form in a real terminal. A start without a configuration
# file shows the first-run form with the defaults and the notice; Enter writes
# the 90-byte file of a new configuration in C:\QWK and the main menu follows.
# A second first run that edits Main Dir fills the other directories, and
# Escape on the first run leaves no configuration file behind. Control
# characters in a value are drawn as their glyphs and kept.
source "$(dirname "$0")/lib.bash"
need_tmux

E2E_TERM=xterm-256color
CONFIG="$ROOT/QWK/Mailfile.CFG"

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
start_in_tmux
expect_first_run_form
keys Enter
wait_for "Rebuild Messagefile"
write_new_configuration "$ROOT/expected"
[ "$(stat -c %s "$ROOT/expected")" = 90 ] || fail "the expected file is not 90 bytes"
if ! cmp "$CONFIG" "$ROOT/expected"; then
  echo "written:" >&2
  od -An -c "$CONFIG" >&2 || true
  fail "the configuration file differs from a new configuration"
fi
[ -d "$ROOT/QWK/SCRATCH" ] || fail "the scratch folder was not created"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "x did not end the program with status 0"
stop_tmux

# Run 2: a first run that edits Main Dir, then leaves with Escape.
rm -rf "$ROOT/QWK"
start_in_tmux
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
[ "$(wait_for_exit)" = 0 ] || fail "x did not end the program with status 0"
[ ! -e "$CONFIG" ] || fail "a configuration file is left after the program ended"

stop_tmux

# Run 3: an escape and a bell in a value are drawn as their code page 437
# glyphs, never sent to the terminal as they are, and saved unchanged.
rm -rf "$ROOT/QWK"
mkdir -p "$ROOT/QWK"
write_new_configuration "$CONFIG"
sed -i 's/Pkzip -k/Pk\x1b\x07p -k/' "$CONFIG"
cp "$CONFIG" "$ROOT/with-controls"
start_in_tmux /CONFIG
wait_for 'Archiver:       Pk←•p -k              De-Archiver:      Pkunzip -o'
keys Enter
wait_for "Rebuild Messagefile"
cmp -s "$CONFIG" "$ROOT/with-controls" || fail "the form changed the control characters of a value"
keys x
[ "$(wait_for_exit)" = 0 ] || fail "x did not end the program with status 0"

echo "configuration form end-to-end: pass"
