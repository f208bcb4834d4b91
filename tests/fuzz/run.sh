#!/usr/bin/env bash
# Runs one libFuzzer target for a number of seconds: new inputs go to a work
# corpus in the build folder, the seed corpus in the tree is only read, and a
# crashing input is kept beside the work corpus as crash-* for a fixture.
#   run.sh FUZZER SEED_CORPUS WORK_DIR SECONDS
set -euo pipefail
fuzzer=${1:?usage: $0 fuzzer seed-corpus work-dir seconds}
seeds=${2:?}
work=${3:?}
seconds=${4:?}
mkdir -p "$work/corpus"
cd "$work"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
  -artifact_prefix="$work/" corpus "$seeds"
