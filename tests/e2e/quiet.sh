# "/QUIET" without a terminal: nothing on standard output but what /CHECK
# finds damaged or a stopped job left, with its summary, and nothing at all
# for sound files (its notes are counted in the summary); standard error and
# the exit status as without it. Each case runs loud and quiet on fresh
# copies of the same sample and compares.
source "$(dirname "$0")/lib.bash"

make_sample_in_root 2000
cp -a "$ROOT/QWK" "$ROOT/template"

# Runs the program on a fresh copy, prepared by `prepare`, with standard
# input and output not a terminal; leaves $ROOT/out, $ROOT/err, $ROOT/rc.
run() {
  local prepare=$1
  shift
  rm -rf "$ROOT/QWK"
  cp -a "$ROOT/template" "$ROOT/QWK"
  case $prepare in
    damage-text) truncate -s 1000 "$ROOT/QWK/MAILFILE.FIL" ;;
    no-database) rm "$ROOT/QWK/MAILFILE.HDR" ;;
  esac
  local rc=0
  (cd "$ROOT/QWK" && timeout 60 "$QWKMAINT" "$@" </dev/null >"$ROOT/out" 2>"$ROOT/err") || rc=$?
  echo "$rc" >"$ROOT/rc"
}

# name | arguments | preparation | exit status
cases=(
  "rebuild-and-reindex|/REBUILDMSG /REINDEX /QUILL||0"
  "check-then-rebuild|/CHECK /REBUILDMSG /QUILL||0"
  "a-nightly-check|/CHECK /QUILL||0"
  "check-of-a-damaged-text-file|/CHECK /QUILL|damage-text|4"
  "a-missing-database|/REBUILDHDR /QUILL|no-database|1"
  "an-unknown-option|/REINDX /REINDEX /QUILL||0"
  "a-key-is-needed|/REINDEX||1"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name arguments prepare status <<<"$entry"
  # shellcheck disable=SC2086 # the arguments are words
  set -- $arguments
  findings=""
  quiet_findings=""
  if [[ " $arguments " == *" /CHECK "* ]]; then
    run "$prepare" /CHECK /QUILL
    findings=$(cat "$ROOT/out")
    [ -n "$findings" ] || fail "$name: /CHECK found nothing to say"
    # Quiet: without the notes and what the compaction would free, each a
    # line of what the message file rebuild does; without the summary alone.
    quiet_findings=$(grep -v '^The message file rebuild ' <<<"$findings" || true)
    if ! grep -qv '^Check: ' <<<"$quiet_findings"; then quiet_findings=""; fi
  fi
  run "$prepare" "$@"
  loud_out=$(cat "$ROOT/out") loud_err=$(cat "$ROOT/err") loud_rc=$(cat "$ROOT/rc")
  run "$prepare" "$@" /QUIET
  quiet_out=$(cat "$ROOT/out") quiet_err=$(cat "$ROOT/err") quiet_rc=$(cat "$ROOT/rc")

  [ "$loud_rc" = "$status" ] || fail "$name: status $loud_rc without /QUIET, not $status"
  [ "$quiet_rc" = "$status" ] || fail "$name: status $quiet_rc with /QUIET, not $status"
  [ "$quiet_err" = "$loud_err" ] || fail "$name: standard error differs: $quiet_err"
  [ "$quiet_out" = "$quiet_findings" ] || fail "$name: standard output with /QUIET: $quiet_out"
  [ "$loud_out" != "$quiet_findings" ] || [ "$name" = check-of-a-damaged-text-file ] ||
    fail "$name: without /QUIET the notices are missing"
done
# The sound sample has notes: quiet, they are only counted, and nothing is
# printed; loud, each kind is one line.
run "" /CHECK /QUILL
[ "$(grep -c '^The message file rebuild removes' "$ROOT/out")" = 1 ] ||
  fail "the notes of one kind are not one line: $(cat "$ROOT/out")"
echo "/QUIET keeps standard output to the damage"
