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

bench_list "$TARROW" 1.5 "tarrow list (1,000) vs curl -s" || status=1
exit $status
