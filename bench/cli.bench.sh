#!/usr/bin/env bash
# Start-up cost and the list request: `tarrow --help` and `tarrow version` against `curl
# --version`, and `tarrow list` of 1,000 functions against curl fetching the same list.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
WORK="$(mktemp -d /tmp/tarrow-bench.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT
ROUNDS="${ROUNDS:-7}"

status=0
mapfile -t t < <(medians "$ROUNDS" "$TARROW --help" "$TARROW version" "curl --version")
report "tarrow --help vs curl --version" "${t[0]}" "${t[2]}" 1.2 || status=1
report "tarrow version vs curl --version" "${t[1]}" "${t[2]}" 1.2 || status=1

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
# Run where no .env lies, with the settings in the environment (curl ignores them).
cd "$WORK"
export KORVANTA_API_KEY=bench-key KORVANTA_API_URL="$url"
mapfile -t t < <(medians "$ROUNDS" "$TARROW list" \
  "curl -s -o /dev/null -H apiKey:bench-key $url/api/edge-api/v1/projects/default/functions")
report "tarrow list (1,000) vs curl -s" "${t[0]}" "${t[1]}" 1.5 || status=1
exit $status
