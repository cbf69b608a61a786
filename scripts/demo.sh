#!/usr/bin/env bash
# A round trip against the local stand-in: deploy the sample function, list it, download it
# back, set/list/unset a secret, sync everything to a second instance, delete.
# Settings come from a .env file in the demo's working directory, as a user would keep them.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
# Settings come from .env only; variables from the caller's shell would take precedence.
unset KORVANTA_API_KEY KORVANTA_API_URL

WORK="$(mktemp -d /tmp/tarrow-demo.XXXXXX)"
cleanup() {
  cleanup_standins
  rm -rf "$WORK"
}
trap cleanup EXIT

# Each command as a heading, in bold on a terminal; plain text into a pipe or a file.
if [ -t 1 ]; then
  step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; }
else
  step() { printf '\n$ %s\n' "$*"; }
fi
run() { step "tarrow $*"; "$TARROW" "$@"; }

start_standin source --api-key demo-source-key
SOURCE_URL="http://127.0.0.1:$PORT"
start_standin target --api-key demo-target-key
TARGET_URL="http://127.0.0.1:$PORT"

cp -r "$ROOT/korvanta" "$WORK/korvanta"
cd "$WORK"
printf 'KORVANTA_API_URL=%s\nKORVANTA_API_KEY=%s\n' "$SOURCE_URL" demo-source-key > .env

run version
run deploy hello-world
run list
run download -s hello-world -o downloaded
step "find downloaded -type f"
find downloaded -type f | sort
run secrets set GREETING=hello "DATABASE_URL=postgres://demo@localhost/db"
run secrets list
run secrets unset GREETING DATABASE_URL
run sync --all --source-key demo-source-key --source-url "$SOURCE_URL" \
  --target-key demo-target-key --target-url "$TARGET_URL"
run list -k demo-target-key -u "$TARGET_URL"
run delete -s hello-world
run list
printf '\ndemo: done\n'
