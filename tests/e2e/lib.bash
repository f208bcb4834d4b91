# Shared helpers of the end-to-end tests: a temporary drive C: holding QWK/, a
# tmux server of the test's own, and waiting for text on the pane.
set -euo pipefail
# Columns of the pane are counted in characters, whatever locale CI has.
export LC_ALL=C.UTF-8

QWKMAINT=${1:?usage: $0 path/to/qwkmaint}
QWKMAINT=$(cd "$(dirname "$QWKMAINT")" && pwd)/$(basename "$QWKMAINT")
ROOT=$(mktemp -d "${TMPDIR:-/tmp}/qwkmaint-e2e-XXXXXX")
mkdir -p "$ROOT/QWK"
SOCKET="qwkmaint-e2e-$$"
cleanup() {
  tmux -L "$SOCKET" kill-server 2>/dev/null || true
  rm -rf "$ROOT"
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
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y "${E2E_ROWS:-25}" \
    "cd '$ROOT/QWK' && printf 'before\n' && ${E2E_ENV:-} TERM=${E2E_TERM:-tmux-256color} QWKMAINT_DRIVE_C='$ROOT' '$QWKMAINT' $args; echo \$? >'$ROOT/status'; sleep 600"
}

# Starts an interactive bash in an 80×25 pane, in C:\QWK with drive C: set,
# for tests that use its job control; `keys` then types the command lines.
start_shell_in_tmux() {
  rm -f "$ROOT/status"
  mkdir -p "$ROOT/QWK"
  tmux -L "$SOCKET" -f /dev/null new-session -d -s e2e -x 80 -y 25 \
    "cd '$ROOT/QWK' && TERM=${E2E_TERM:-tmux-256color} QWKMAINT_DRIVE_C='$ROOT' PS1='prompt$ ' exec bash --norc --noprofile -i"
  wait_for 'prompt$'
}

stop_tmux() { tmux -L "$SOCKET" kill-server 2>/dev/null || true; }

pane() { tmux -L "$SOCKET" capture-pane -p -t e2e; }
# The pane with wrapped lines joined, for a line longer than the pane is wide.
pane_joined() { tmux -L "$SOCKET" capture-pane -p -J -t e2e; }
pane_with_escapes() { tmux -L "$SOCKET" capture-pane -p -e -t e2e; }
keys() { tmux -L "$SOCKET" send-keys -t e2e "$@"; }

# Waits up to 10 seconds for `text` on the pane (as $E2E_CAPTURE captures
# it, `pane` unless set).
wait_for() {
  local text=$1
  for _ in $(seq 100); do
    "${E2E_CAPTURE:-pane}" | grep -qF -- "$text" && return 0
    sleep 0.1
  done
  fail "\"$text\" did not appear"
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
  "$make_sample" --messages "$1" --dir "$ROOT/QWK" --config "$ROOT/QWK/Mailfile.CFG" >/dev/null ||
    fail "make_sample could not make the sample"
}

# Waits up to 10 seconds for the program to end; prints its exit status.
wait_for_exit() {
  for _ in $(seq 100); do
    [ -s "$ROOT/status" ] && { cat "$ROOT/status"; return 0; }
    sleep 0.1
  done
  fail "the program did not end"
}

# Waits until the pane has stopped changing.
settle() {
  local last="" now
  for _ in $(seq 50); do
    now=$(pane_with_escapes)
    [ "$now" = "$last" ] && return 0
    last=$now
    sleep 0.2
  done
}
