#!/usr/bin/env bash
# What the progress line costs: the same deploy (50 MB) and the same 50-function sync with standard
# error on a terminal (a pty made by script(1)), once with the line drawn and once with
# TARROW_NO_PROGRESS=1. Both go through the same pty, so the ratio is the line's own cost.
#   ROUNDS (default 3) rounds of each; the medians are compared. Limit: 1.10.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
ROUNDS="${ROUNDS:-3}"
LIMIT=1.10
KEY=bench-key

for tool in hyperfine script python3 deno; do
  command -v "$tool" >/dev/null || { echo "progress bench: $tool is needed" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-progress-bench.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT

start_standin source --api-key "$KEY"
SOURCE="http://127.0.0.1:$PORT"
start_standin target --api-key "$KEY"
TARGET="http://127.0.0.1:$PORT"

# The deploy: 500 files of 100 kB.
FN="$WORK/fn"
for d in 0 1 2 3 4; do
  mkdir -p "$FN/d$d"
  head -c 10000000 /dev/urandom | split -b 100000 -d -a 3 --additional-suffix=.ts - "$FN/d$d/m"
done
mv "$FN/d0/m000.ts" "$FN/index.ts"

# The sync: 50 small functions.
python3 - >"$WORK/seed.json" <<'PY'
import json
helper = "".join(f"export const value{i} = {i} * 2;\n" for i in range(60))
print(json.dumps([{"slug": f"bench-fn-{i:02d}", "files": [
    {"name": "index.ts", "content": 'import { value1 } from "./util.ts";\nconsole.log(value1);\n'},
    {"name": "util.ts", "content": helper}]} for i in range(50)]))
PY
curl -sf -X POST -H 'Content-Type: application/json' --data-binary @"$WORK/seed.json" \
  "$SOURCE/_standin/functions" >/dev/null

# run.sh on|off COMMAND...: the command with standard error on a pty, standard output discarded.
cat >"$WORK/run.sh" <<SH
#!/bin/sh
mode="\$1"; shift
[ "\$mode" = off ] && export TARROW_NO_PROGRESS=1
cd "$WORK" && TERM=xterm exec script -qec "\$* >/dev/null" /dev/null >/dev/null
SH
chmod +x "$WORK/run.sh"
DEPLOY="$TARROW deploy bench -d $FN -u $TARGET -k $KEY"
SYNC="$TARROW sync --all --source-key $KEY --source-url $SOURCE --target-key $KEY --target-url $TARGET"
# Both must succeed before they are timed (this run also fills Deno's package cache).
for cmd in "$DEPLOY" "$SYNC"; do
  $cmd >"$WORK/check.out" 2>&1 || {
    echo "progress bench: failed: $cmd" >&2
    tail -20 "$WORK/check.out" >&2
    exit 1
  }
done

status=0
for pair in "deploy 50 MB:$DEPLOY" "sync 50 functions:$SYNC"; do
  name="${pair%%:*}" cmd="${pair#*:}"
  mapfile -t times < <(medians "$ROUNDS" "$WORK/run.sh on $cmd" "$WORK/run.sh off $cmd")
  report "progress line, $name" "${times[0]}" "${times[1]}" "$LIMIT" || status=1
done
exit $status
