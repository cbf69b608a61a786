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

bench_list "$STATIC" 1.0 "static tarrow list (1,000) vs curl -s" || status=1

for f in "$ROOT/build-static/tarrow" "$ROOT/build-static-aarch64/tarrow" "$BUILD/tarrow"; do
  [ -f "$f" ] && printf '%-40s %9s bytes\n' "size of ${f#"$ROOT"/}" "$(stat -c %s "$f")"
done
exit $status
