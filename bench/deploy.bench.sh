#!/usr/bin/env bash
# Deploying a large function: 2,000 files totalling 200 MB, sent to the stand-in by tarrow and by
# curl as one multipart form with one -F per file, in the same run against the same server.
#   wall time: median of tarrow / median of curl     (limit 1.3)
#   memory:    tarrow's peak RSS / size of the body   (limit 1.5): the files are read into memory
#              once and the body is sent from there, never copied into a second buffer.
# RUNS (default 7) sets the timed runs per command.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
RUNS="${RUNS:-7}"
FILES=2000
FILE_SIZE=100000  # 2,000 x 100,000 bytes = 200 MB
KEY=bench-key

for tool in hyperfine curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "deploy bench: $tool is missing" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-bench-deploy.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT

# The function: 20 folders of 100 files, one of them renamed to the entrypoint index.ts.
FN="$WORK/fn"
mkdir -p "$FN"
per_dir=100
for d in $(seq -w 0 $((FILES / per_dir - 1))); do
  mkdir "$FN/d$d"
  head -c $((per_dir * FILE_SIZE)) /dev/urandom |
    split -b "$FILE_SIZE" -d -a 3 --additional-suffix=.ts - "$FN/d$d/m"
done
mv "$FN/d00/m000.ts" "$FN/index.ts"

start_standin standin --api-key "$KEY"
URL="http://127.0.0.1:$PORT"
# Clears the request log between runs (with an explicit empty body: no Content-Length would
# leave the server waiting for one).
RESET="curl -sS -o /dev/null --data-binary @/dev/null $URL/_standin/reset"

# The reference: the same files as one form, one -F per file, the same fields first.
{
  printf 'exec curl -sS -o /dev/null --fail -H "apiKey: %s" -H "Expect:" \\\n' "$KEY"
  printf '  --form-string slug=bench \\\n'
  printf "  --form-string 'metadata={\"entrypoint_path\":\"index.ts\",\"name\":\"bench\",\"verify_jwt\":true}' \\\\\n"
  (cd "$FN" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r f; do
    printf "  -F '%s=@%s;filename=%s' \\\\\n" "$f" "$FN/$f" "$f"
  done
  printf '  "%s/api/edge-api/v1/projects/default/functions/deploy?slug=bench"\n' "$URL"
} >"$WORK/curl.sh"
cat >"$WORK/tarrow.sh" <<SH
cd "$WORK" && KORVANTA_API_URL="$URL" KORVANTA_API_KEY="$KEY" exec "$TARROW" deploy bench -d "$FN" >/dev/null
SH

# Both must succeed before they are timed.
bash "$WORK/curl.sh" || { echo "deploy bench: curl's upload was refused" >&2; exit 1; }
bash "$WORK/tarrow.sh" || { echo "deploy bench: tarrow's deploy failed" >&2; exit 1; }

# Peak memory of one deploy, and the size of the body the stand-in received for it.
$RESET
/usr/bin/time -v -o "$WORK/time.txt" bash "$WORK/tarrow.sh"
rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$WORK/time.txt")
body=$(curl -sS "$URL/_standin/requests" | grep -o '"body_size":[0-9]*' | head -1 | cut -d: -f2)
$RESET
/usr/bin/time -v -o "$WORK/time-curl.txt" bash "$WORK/curl.sh"
curl_rss_kb=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$WORK/time-curl.txt")

hyperfine --style basic --warmup 1 --runs "$RUNS" --prepare "$RESET" \
  --export-json "$WORK/times.json" -n tarrow "bash $WORK/tarrow.sh" -n curl "bash $WORK/curl.sh" >&2
mapfile -t medians < <(grep -o '"median": *[0-9.e+-]*' "$WORK/times.json" | sed 's/.*: *//')

awk -v t="${medians[0]}" -v c="${medians[1]}" -v rss="$rss_kb" -v crss="$curl_rss_kb" -v body="$body" \
    -v files="$FILES" 'BEGIN {
  wall = t / c; mem = rss * 1024 / body
  printf "deploy %d files, body %.1f MB\n", files, body / 1e6
  printf "  wall time  tarrow %.3f s  curl %.3f s  ratio %.2f (limit 1.30)\n", t, c, wall
  printf "  peak RSS   tarrow %.1f MB  curl %.1f MB  ratio to body %.2f (limit 1.50)\n", rss / 1024, crss / 1024, mem
  bad = 0
  if (wall > 1.3) { print "  FAIL: wall time ratio above 1.3"; bad = 1 }
  if (mem > 1.5) { print "  FAIL: peak memory above 1.5x the body"; bad = 1 }
  exit bad
}'
