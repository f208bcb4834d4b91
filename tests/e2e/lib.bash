# Shared helpers of the end-to-end tests: a temporary drive C: holding QWK/, a
# tmux server of the test's own, and waiting for text on the pane.
set -euo pipefail
# Columns of the pane are counted in characters, whatever locale CI has.
export LC_ALL=C.UTF-8

QWKMAINT=${1:?usage: $0 path/to/qwkmaint}
QWKMAINT=$(cd "$(dirname "$QWKMAINT")" && pwd)/$(basename "$QWKMAINT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/qwkmaint-e2e-XXXXXX")
mkdir -p "$ROOT/QWK"
# Every tmux server of the test has its socket in a folder of the test's own
# ($TMUX_TMPDIR, so `tmux -L "$SOCKET"` finds it; beside $ROOT, which stands
# for drive C: and is compared before and after), and every start gets a new
# socket name: a server that is still ending after kill-server can never take
# the next start's connection ("server exited unexpectedly"), and no other
# test's server can be reached.
TMUX_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/qwkmaint-e2e-tmux-XXXXXX")
export TMUX_TMPDIR
unset TMUX TMUX_PANE
SERVERS=0
SOCKET="e2e-$SERVERS"
cleanup() {
  stop_tmux
  rm -rf "$ROOT" "$TMUX_TMPDIR"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if tmux -L "$SOCKET" has-session 2>/dev/null; then
    echo "--- pane ---" >&2
    tmux -L "$SOCKET" capture-pane -p -t e2e >&2 || true
  fi
  exit 1
}

# Without tmux a test cannot run: it ends with 77, which CTest counts as
# skipped (never as passed).
need_tmux() {
  if ! command -v tmux >/dev/null; then
    echo "tmux not found; skipped"
    exit 77
  fi
}

# The configuration file of a new installation in C:\QWK (90 bytes).
write_new_configuration() {
  printf '        \x90\x01\xb0\x04\x00\x00\x2a\x03\x95\x01\x2a\x03\xe8\x00\x00\x00\x64\x00@' >"$1"
  printf 'CQWKCQWK\\SCRATCHMAILFILEEDITOR.BATLIST*.TAGPkzip -kPkunzip -o\x00\x00' >>"$1"
}

# Starts qwkmaint with the given arguments in C:\QWK inside an 80×25 pane
# ($E2E_ROWS rows if set), with the terminal type $E2E_TERM (tmux-256color
# unless set) and the variable settings $E2E_ENV (NO_COLOR=1) if any. The
# pane prints "before" first and the exit status into $ROOT/status after.
start_in_tmux() {
  local args="$*"
  rm -f "$ROOT/status"
  mkdir -p "$ROOT/QWK"
  new_server
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y "${E2E_ROWS:-25}" \
    "cd '$ROOT/QWK' && printf 'before\n' && ${E2E_ENV:-} TERM=${E2E_TERM:-tmux-256color} QWKMAINT_DRIVE_C='$ROOT' '$QWKMAINT' $args; echo \$? >'$ROOT/status'; sleep 600"
}

# Starts an interactive bash in an 80×25 pane, in C:\QWK with drive C: set,
# for tests that use its job control; `keys` then types the command lines.
start_shell_in_tmux() {
  rm -f "$ROOT/status"
  mkdir -p "$ROOT/QWK"
  new_server
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$ROOT/QWK' && TERM=${E2E_TERM:-tmux-256color} QWKMAINT_DRIVE_C='$ROOT' PS1='prompt$ ' exec bash --norc --noprofile -i"
  wait_for 'prompt$'
}

# Ends the test's tmux server, if one runs, and waits (up to 10 seconds) until
# its process is gone, so that nothing of it outlives the test.
stop_tmux() {
  local pid
  pid=$(tmux -L "$SOCKET" display-message -p '#{pid}' 2>/dev/null) || return 0
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "FAIL: the tmux server $pid (socket $SOCKET) did not end" >&2
  return 1
}

# The socket name of the next server: the one before is stopped first.
new_server() {
  stop_tmux
  SERVERS=$((SERVERS + 1))
  SOCKET="e2e-$SERVERS"
}

pane() { tmux -L "$SOCKET" capture-pane -p -t e2e; }
# The pane with wrapped lines joined, for a line longer than the pane is wide.
pane_joined() { tmux -L "$SOCKET" capture-pane -p -J -t e2e; }
pane_with_escapes() { tmux -L "$SOCKET" capture-pane -p -e -t e2e; }
keys() { tmux -L "$SOCKET" send-keys -t e2e "$@"; }

# How long a wait for the pane or the program lasts before the test fails
# naming what it waited for: generous, since a sanitizer build on a busy
# machine is slow, and a wait that succeeds ends at once.
E2E_DEADLINE_SECONDS=${E2E_DEADLINE_SECONDS:-30}

# Waits for `text` on the pane (as $E2E_CAPTURE captures it, `pane` unless
# set).
wait_for() {
  local text=$1
  for _ in $(seq $((E2E_DEADLINE_SECONDS * 10))); do
    "${E2E_CAPTURE:-pane}" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "\"$text\" did not appear within $E2E_DEADLINE_SECONDS seconds"
}

# The same with wrapped lines joined.
wait_for_joined() { E2E_CAPTURE=pane_joined wait_for "$1"; }

# A sample of $1 messages in C:\QWK with its configuration file, drive C: at
# $ROOT (exported for the program runs that follow).
make_sample_in_root() {
  local make_sample
  make_sample="$(dirname "$QWKMAINT")/make_sample"
  [ -x "$make_sample" ] || fail "make_sample is not built beside qwkmaint"
  export QWKMAINT_DRIVE_C="$ROOT"
  timeout 300 "$make_sample" --messages "$1" --dir "$ROOT/QWK" --config "$ROOT/QWK/Mailfile.CFG" >/dev/null ||
    fail "make_sample could not make the sample"
}

# Waits for the program to end; prints its exit status.
wait_for_exit() {
  for _ in $(seq $((E2E_DEADLINE_SECONDS * 10))); do
    [ -s "$ROOT/status" ] && { cat "$ROOT/status"; return 0; }
    sleep 0.1
  done
  fail "the program did not end within $E2E_DEADLINE_SECONDS seconds"
}

# Whether the terminal bell (the error buzz) has rung in the pane since the
# server started: 1 or 0. Nothing attaches to the test's server, so the flag
# stays set once it is.
bell_rung() { tmux -L "$SOCKET" display-message -p -t e2e '#{window_bell_flag}'; }

# Waits for the bell to ring.
wait_for_bell() {
  for _ in $(seq $((E2E_DEADLINE_SECONDS * 10))); do
    [ "$(bell_rung)" = 1 ] && return 0
    sleep 0.1
  done
  fail "the error buzz did not sound within $E2E_DEADLINE_SECONDS seconds"
}

# Waits until the pane has stopped changing: the same over four captures
# 0.2 s apart, since a sanitizer build on a busy machine can pause longer
# than one interval in the middle of drawing a screen.
settle() {
  local last="" now same=0
  for _ in $(seq 100); do
    now=$(pane_with_escapes)
    if [ "$now" = "$last" ]; then
      same=$((same + 1))
      [ "$same" -ge 3 ] && return 0
    else
      same=0
    fi
    last=$now
    sleep 0.2
  done
}
