# NO_COLOR with a value gives the presentation of a terminal without colours
# (reverse, underline, bold), cell for cell the one TERM=vt100 gets; an empty
# NO_COLOR, like none, leaves the colours. Judged on the configuration form
# and the menu as tmux holds them, which does not depend on the terminal type.
source "$(dirname "$0")/lib.bash"
need_tmux

write_new_configuration "$ROOT/QWK/Mailfile.CFG"
colour=$'\e\\[([0-9;]*;)?(3[0-7]|4[0-7]|9[0-7]|10[0-7]|38;5;[0-9]+|48;5;[0-9]+)(;[0-9;]*)?m'

# The form and then the menu, with escapes, for one way of starting.
screens() {
  E2E_ENV=$1 E2E_TERM=$2 start_in_tmux /CONFIG
  wait_for "Main Dir:"
  settle
  pane_with_escapes
  keys Escape
  wait_for "Rebuild Messagefile"
  settle
  pane_with_escapes
  keys x
  [ "$(wait_for_exit)" = 0 ] || fail "NO_COLOR=$1 TERM=$2 did not end with status 0"
  stop_tmux
}

monochrome=$(screens "" vt100)
grep -qE "$colour" <<<"$monochrome" && fail "the vt100 screens have colours"

# name | variable settings | terminal type | presentation
cases=(
  "no-color-set|NO_COLOR=1|tmux-256color|monochrome"
  "no-color-any-value|NO_COLOR=no|tmux-256color|monochrome"
  "no-color-empty|NO_COLOR=|tmux-256color|colours"
  "no-color-unset||tmux-256color|colours"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings term presentation <<<"$entry"
  shown=$(screens "$settings" "$term")
  if [ "$presentation" = monochrome ]; then
    [ "$shown" = "$monochrome" ] || fail "$name: not the screens of a terminal without colours"
  else
    grep -qE "$colour" <<<"$shown" || fail "$name: no colours"
  fi
done
echo "NO_COLOR gives the monochrome screens"
