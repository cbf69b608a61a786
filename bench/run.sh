#!/usr/bin/env bash
# Runs every benchmark in bench/ (bench/*.bench.sh) and prints its ratios against the reference
# commands. BUILD_DIR names the build to measure.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"
status=0
for b in bench/*.bench.sh; do
  [ -e "$b" ] || continue
  echo "== $b"
  bash "$b" || status=1
done
exit $status
