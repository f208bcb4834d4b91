#!/usr/bin/env bash
# Runs the message file rebuild ("/REBUILDMSG") of two builds of qwkmaint on
# copies of one sample and compares what they leave: the database's dump and
# schema, the new text file and the .FIB file must be identical. With --time,
# each run is measured with /usr/bin/time -v (wall time, peak resident memory).
#
#   rebuild_compare.sh [--time] REFERENCE_QWKMAINT QWKMAINT MAKE_SAMPLE MESSAGES WORKDIR
#
# A sample already in WORKDIR/sample-MESSAGES is used again. A REFERENCE_QWKMAINT
# of "-" runs only QWKMAINT and compares nothing (for measuring).
set -euo pipefail
timed=false
if [ "${1:-}" = --time ]; then
  timed=true
  shift
fi
if [ $# -ne 5 ]; then
  sed -n '2,11p' "$0" >&2
  exit 2
fi
reference=$1
[ "$reference" = - ] || reference=$(realpath "$1")
candidate=$(realpath "$2") make_sample=$(realpath "$3")
messages=$4
mkdir -p "$5"
work=$(realpath "$5")

sample=$work/sample-$messages
if [ ! -f "$sample/C/QWK/Mailfile.CFG" ]; then
  rm -rf "$sample"
  mkdir -p "$sample/C/QWK"
  QWKMAINT_DRIVE_C=$sample/C "$make_sample" --messages "$messages" --dir "$sample/C/QWK" \
    --config "$sample/C/QWK/Mailfile.CFG" >/dev/null
fi

run() {
  local name=$1 binary=$2 dir=$work/run-$1
  rm -rf "$dir"
  cp -r "$sample" "$dir"
  (
    cd "$dir/C/QWK"
    if $timed; then
      QWKMAINT_DRIVE_C=$dir/C /usr/bin/time -v -o "$work/time-$name.txt" \
        "$binary" /REBUILDMSG /QUILL >"$work/out-$name.txt"
      printf '%-10s %s, %s\n' "$name" \
        "$(grep 'Elapsed (wall' "$work/time-$name.txt" | sed 's/.*: //') wall" \
        "$(grep 'Maximum resident' "$work/time-$name.txt" | sed 's/.*: //') KiB peak"
    else
      QWKMAINT_DRIVE_C=$dir/C "$binary" /REBUILDMSG /QUILL >"$work/out-$name.txt"
    fi
  )
  sqlite3 "$dir/C/QWK/MAILFILE.HDR" .dump >"$work/dump-$name.sql"
  sqlite3 "$dir/C/QWK/MAILFILE.HDR" .schema >"$work/schema-$name.sql"
}

run candidate "$candidate"
if [ "$reference" = - ]; then
  $timed && rm -rf "$work/run-candidate"
  exit 0
fi
run reference "$reference"

status=0
same() {
  if cmp -s "$1" "$2"; then
    echo "same: $3"
  else
    echo "DIFFERENT: $3"
    status=1
  fi
}
same "$work/dump-reference.sql" "$work/dump-candidate.sql" "database dump"
same "$work/schema-reference.sql" "$work/schema-candidate.sql" "schema"
same "$work/run-reference/C/QWK/MAILFILE.FIL" "$work/run-candidate/C/QWK/MAILFILE.FIL" "text file"
same "$work/run-reference/C/QWK/MAILFILE.FIB" "$work/run-candidate/C/QWK/MAILFILE.FIB" ".FIB file"
if $timed; then
  rm -rf "$work/run-reference" "$work/run-candidate"
fi
exit $status
