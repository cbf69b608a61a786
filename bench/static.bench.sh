#!/usr/bin/env bash
# The portable build (build-static/tarrow, made by ./run static when missing): its start-up,
# `tarrow --help` against `curl --version`, and `tarrow list` of 1,000 functions against curl
# fetching the same list; then the sizes of the static executables and of the package build's.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
STATIC="$ROOT/build-static/tarrow"
[ -x "$STATIC" ] || "$ROOT/run" static >/dev/null
WORK="$(mktemp -d /tmp/tarrow-bench.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT
ROUNDS="${ROUNDS:-7}"

status=0
mapfile -t t < <(medians "$ROUNDS" "$STATIC --help" "curl --version")
report "static tarrow --help vs curl --version" "${t[0]}" "${t[1]}" 0.25 || status=1

start_standin list --api-key bench-key
url="http://127.0.0.1:$PORT"
seed="$WORK/functions.json"
awk 'BEGIN {
  printf "["
  for (i = 0; i < 1000; i++) {
    printf "%s{\"id\":\"id-%04d\",\"slug\":\"fn-%04d\",\"name\":\"Function %d\",\"version\":%d,\"created_at\":1700000000000,\"updated_at\":1700000360000,\"entrypoint_path\":\"index.ts\"}", (i ? "," : ""), i, i, i, i % 7 + 1
  }
  printf "]"
}' > "$seed"
curl -sf -X POST --data-binary @"$seed" -H 'Content-Type: application/json' "$url/_standin/functions" >/dev/null
cd "$WORK"
export KORVANTA_API_KEY=bench-key KORVANTA_API_URL="$url"
mapfile -t t < <(medians "$ROUNDS" "$STATIC list" \
  "curl -s -o /dev/null -H apiKey:bench-key $url/api/edge-api/v1/projects/default/functions")
report "static tarrow list (1,000) vs curl -s" "${t[0]}" "${t[1]}" 1.0 || status=1

for f in "$ROOT/build-static/tarrow" "$ROOT/build-static-aarch64/tarrow" "$BUILD/tarrow"; do
  [ -f "$f" ] && printf '%-40s %9s bytes\n' "size of ${f#"$ROOT"/}" "$(stat -c %s "$f")"
done
exit $status
