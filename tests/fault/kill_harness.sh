#!/usr/bin/env bash
# Kills build/qwkmaint with SIGKILL while it runs each job on a sample
# database, then judges the reader's pair with the independent checker: it
# must hold the whole old or the whole new generation; running the job again
# must leave the new one and no work file. Two kinds of kill: at random
# moments of the job, and (with strace) on entry to each flush, rename, link
# and delete that the job makes.
#
#   tests/fault/kill_harness.sh BUILD_DIR [--kills N] [--messages M]
#                               [--jobs "/REBUILDMSG /REBUILDHDR ..."] [--no-strace]
#
# Prints one line per job and a table; exits 1 when any pair was damaged, a
# rerun failed or a work file was left.
set -uo pipefail

build=$(cd "${1:?usage: kill_harness.sh BUILD_DIR [options]}" && pwd)
shift
kills=20
messages=20000
jobs="/REBUILDMSG /REBUILDHDR /SPECIAL /REINDEX /NEWDB /REPAIR"
use_strace=1
while (($#)); do
  case $1 in
    --kills) kills=$2; shift 2 ;;
    --messages) messages=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --no-strace) use_strace=0; shift ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
done
if ((use_strace)) && ! command -v strace >/dev/null; then
  echo "strace not found: only random kills" >&2
  use_strace=0
fi

qwkmaint=$build/qwkmaint
check=$build/check_pair
sample=$build/make_sample
work=$(mktemp -d "${TMPDIR:-/tmp}/qwkmaint-kill-XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
table=()

# Runs the job in a copy of the template under drive C: $1; the rest are
# extra words before the command (strace).
run_job() {
  local root=$1 job=$2
  shift 2
  # The shell's own note of the kill goes nowhere; the job's messages to stderr.
  { (cd "$root/QWK" && QWKMAINT_DRIVE_C=$root "$@" "$qwkmaint" "$job" /QUILL </dev/null >/dev/null 2>"$root/stderr"); } 2>/dev/null
}

fresh_copy() {
  rm -rf "$1"
  cp -a "$work/template" "$1"
}

# Judges a pair after a kill, runs the job again and judges once more.
# Prints old or new; counts a failure otherwise.
judge_and_rerun() {
  local root=$1 job=$2 what=$3 verdict again status
  verdict=$("$check" judge "$root" "$work/old" "$work/new")
  if [[ $verdict != old && $verdict != new ]]; then
    echo "  $job $what: the pair is damaged: $verdict" >&2
    failures=$((failures + 1))
    echo damaged
    return
  fi
  run_job "$root" "$job"
  status=$?
  if ((status != 0)); then
    # A conversion that was complete is not converted again.
    if ! [[ $job == /SPECIAL && $verdict == new ]] || ! grep -q "earlier record layout" "$root/stderr"; then
      echo "  $job $what: the rerun failed ($status): $(cat "$root/stderr")" >&2
      failures=$((failures + 1))
    fi
  fi
  again=$("$check" judge "$root" "$work/old" "$work/new")
  if [[ $again != new ]]; then
    echo "  $job $what: after the rerun: $again" >&2
    failures=$((failures + 1))
  fi
  if ! "$check" leftovers "$root" >"$root/leftovers"; then
    echo "  $job $what: work files left: $(tr '\n' ' ' <"$root/leftovers")" >&2
    failures=$((failures + 1))
  fi
  echo "$verdict"
}

for job in $jobs; do
  rm -rf "$work/template" "$work/ref"
  mkdir -p "$work/template/QWK"
  earlier=()
  [[ $job == /SPECIAL ]] && earlier=(--earlier)
  QWKMAINT_DRIVE_C=$work/template "$sample" --messages "$messages" --dir "$work/template/QWK" \
    "${earlier[@]}" --config "$work/template/QWK/Mailfile.CFG" >/dev/null
  if [[ $job != /SPECIAL && $job != /NEWDB ]]; then
    # An index that another program made, which the rebuilds and the
    # re-indexing drop: their new generation differs from the old one.
    sqlite3 "$work/template/QWK/MAILFILE.HDR" \
      'CREATE INDEX "MainHdr.Expiry" ON "MainHdr" ("EXPDATE")'
  fi
  if [[ $job == /REPAIR ]]; then
    # The repair leaves sound mail as it is: a value that does not fit its
    # field and a body that shares bytes with the one before it give it
    # work, a new text file included.
    sqlite3 "$work/template/QWK/MAILFILE.HDR" \
      'UPDATE MainHdr SET STATUS = 7 WHERE rowid = 1;
       UPDATE MainHdr SET MPTR = MPTR - 10
         WHERE rowid = (SELECT rowid FROM MainHdr WHERE MPTR > 100 ORDER BY MPTR LIMIT 1)'
  fi
  "$check" describe "$work/template" >"$work/old"
  fresh_copy "$work/ref"
  start=$(date +%s%N)
  if ! run_job "$work/ref" "$job"; then
    echo "$job: the job fails on the sample: $(cat "$work/ref/stderr")" >&2
    exit 1
  fi
  duration_ms=$((($(date +%s%N) - start) / 1000000))
  "$check" describe "$work/ref" >"$work/new"
  # The new generation itself is sound, and after the compaction its
  # counters are those of a recount.
  if ! "$check" sound "$work/ref" >"$work/problems"; then
    echo "$job: the new generation is not sound: $(tr '\n' ' ' <"$work/problems")" >&2
    exit 1
  fi
  if [[ $job == /REBUILDMSG ]] && ! "$check" counters "$work/ref" >"$work/problems"; then
    echo "$job: counters differ from a recount: $(head -3 "$work/problems" | tr '\n' ' ')" >&2
    exit 1
  fi
  if cmp -s "$work/old" "$work/new"; then
    echo "$job: the new generation is the old one; nothing to tell apart" >&2
    exit 1
  fi

  counts_old=0 counts_new=0 random_kills=0
  for ((k = 0; k < kills; k++)); do
    root=$work/run
    fresh_copy "$root"
    delay_ms=$((RANDOM % (duration_ms + duration_ms / 10 + 1)))
    (cd "$root/QWK" && QWKMAINT_DRIVE_C=$root exec "$qwkmaint" "$job" /QUILL </dev/null >/dev/null 2>&1) &
    pid=$!
    sleep "$(printf '%d.%03d' $((delay_ms / 1000)) $((delay_ms % 1000)))"
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    random_kills=$((random_kills + 1))
    case $(judge_and_rerun "$root" "$job" "killed after ${delay_ms} ms") in
      old) counts_old=$((counts_old + 1)) ;;
      new) counts_new=$((counts_new + 1)) ;;
    esac
  done

  syscall_kills=0
  if ((use_strace)); then
    for call in fsync fdatasync rename renameat renameat2 link linkat unlink unlinkat; do
      for ((n = 1; ; n++)); do
        root=$work/run
        fresh_copy "$root"
        run_job "$root" "$job" strace -f -qq -o /dev/null -e trace="$call" \
          -e inject="$call":signal=KILL:when="$n"
        status=$?
        ((status == 137 || status == 128 + 9)) || break  # the job ran to its end
        syscall_kills=$((syscall_kills + 1))
        case $(judge_and_rerun "$root" "$job" "killed on $call number $n") in
          old) counts_old=$((counts_old + 1)) ;;
          new) counts_new=$((counts_new + 1)) ;;
        esac
      done
    done
  fi
  line=$(printf '| %-11s | %6d ms | %12d | %15d | %9d | %9d |' "$job" "$duration_ms" \
    "$random_kills" "$syscall_kills" "$counts_old" "$counts_new")
  echo "$line"
  table+=("$line")
done

echo
echo "$messages messages, $failures failures"
echo "| job         | job alone | random kills | kills at a call | pair old  | pair new  |"
echo "|-------------|-----------|--------------|-----------------|-----------|-----------|"
printf '%s\n' "${table[@]}"
echo "$((failures == 0 ? 1 : 0)) passed, $((failures == 0 ? 0 : 1)) failed"
((failures == 0))
