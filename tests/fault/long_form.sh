#!/usr/bin/env bash
# The long form of the crash-safety harness, for a build folder made by
# scripts/test (default build/): every job stopped, failed with "Disk full"
# and an I/O error, and cut off by a power cut (with one folder and with
# two), at every change it makes to the disk, writes included; the table of
# surroundings; then build/qwkmaint killed at 20 random moments and at every
# flush, rename, link and delete of each job on a 20,000-message sample.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
QWK_FAULT_LONG=1 "$build/tests/tests_fault" --gtest_brief=1
"$top/tests/fault/kill_harness.sh" "$build" --kills 20 --messages 20000
