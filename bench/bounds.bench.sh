#!/usr/bin/env bash
# Memory that answers cannot push past, and memory the stand-in gives back:
#   list bomb: the peak RSS of `tarrow list` (and, for the record, of `secrets list`) on a 10 KB
#              gzip answer that decodes to 10 MiB of empty records, served by a small server of
#              its own (goal: list at most 64 MiB).
#   ahead:     the peak RSS of `sync --all` of six plain 60 MB bodies with TARROW_AHEAD_BYTES at
#              1 MiB, from the same server; no Deno on PATH, so that each (not a bundle) fails as
#              it is unpacked and nothing waits for a deploy: what is measured is the bodies
#              fetched ahead (goal: at most the budget + one body + 64 MiB).
#   stand-in:  its RSS after 20 deploys of a 200 MB function (2,000 files of 100 KB), the request
#              log cleared between deploys as the deploy benchmark clears it, against its RSS after
#              the first (goal: at most 1.5 times).
# DEPLOYS (default 20) sets the number of deploys.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
DEPLOYS="${DEPLOYS:-20}"
KEY=bench-key

for tool in python3 curl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "bounds bench: $tool is missing" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-bench-bounds.XXXXXX)"
bomb_pid=""
# The bomb's server goes first: cleanup_standins waits for every child.
trap '[ -z "$bomb_pid" ] || kill "$bomb_pid" 2>/dev/null; cleanup_standins; rm -rf "$WORK"' EXIT

# ---- the list bomb and the bodies ahead ----
# /bomb/...: the gzip list; /ahead/...: a list of six functions, each body 60 MB of random bytes.
python3 - "$WORK/port" <<'PY' &
import gzip, http.server, json, os, sys
records = (10 << 20) // 3
bomb = gzip.compress(("[" + ",".join(["{}"] * records) + "]").encode(), 9)
ahead = json.dumps([{"slug": "f%d" % i} for i in range(6)]).encode()
body = os.urandom(60_000_000)
class Answers(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        if self.path.startswith("/bomb/"):
            data = bomb
            self.send_header("Content-Encoding", "gzip")
        else:
            data = body if self.path.endswith("/body") else ahead
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            self.wfile.write(data)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write("%d %d\n" % (server.server_address[1], len(bomb)))
__import__("os").rename(sys.argv[1] + ".tmp", sys.argv[1])
server.serve_forever()
PY
bomb_pid=$!
for _ in $(seq 1 200); do [ -e "$WORK/port" ] && break; sleep 0.05; done
read -r bomb_port bomb_size <"$WORK/port"
BOMB="http://127.0.0.1:$bomb_port/bomb"
AHEAD="http://127.0.0.1:$bomb_port/ahead"

# The last line /usr/bin/time writes is the peak, whatever the command's exit status.
peak_kib() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1 || true; }
export KORVANTA_API_KEY="$KEY" KORVANTA_API_URL="$BOMB"
list_kib=$(peak_kib "$TARROW" list)
secrets_kib=$(peak_kib "$TARROW" secrets list)
unset KORVANTA_API_KEY KORVANTA_API_URL
ahead_kib=$(peak_kib env PATH=/usr/bin:/bin TARROW_AHEAD_BYTES=1048576 "$TARROW" sync --all \
  --source-key "$KEY" --source-url "$AHEAD" --target-key "$KEY" --target-url http://127.0.0.1:1)
kill "$bomb_pid"
wait "$bomb_pid" 2>/dev/null || true
bomb_pid=""

# ---- the stand-in after repeated deploys ----
FN="$WORK/fn"
mkdir -p "$FN"
for d in $(seq -w 0 19); do
  mkdir "$FN/d$d"
  head -c 10000000 /dev/urandom | split -b 100000 -d -a 3 --additional-suffix=.ts - "$FN/d$d/m"
done
mv "$FN/d00/m000.ts" "$FN/index.ts"
start_standin standin --api-key "$KEY"
# shellcheck disable=SC2154  # filled in by start_standin (scripts/lib.sh)
standin_pid="${standin_pids[-1]}"
URL="http://127.0.0.1:$PORT"
rss_kib() { sed -n 's/^VmRSS:[[:space:]]*\([0-9]*\) kB$/\1/p' "/proc/$standin_pid/status"; }
first=0
for i in $(seq 1 "$DEPLOYS"); do
  (cd "$WORK" && KORVANTA_API_URL="$URL" KORVANTA_API_KEY="$KEY" "$TARROW" deploy bench -d "$FN" >/dev/null) ||
    { echo "bounds bench: deploy $i failed" >&2; exit 1; }
  curl -sS -o /dev/null --data-binary @/dev/null "$URL/_standin/reset"
  [ "$i" -eq 1 ] && first=$(rss_kib)
done
last=$(rss_kib)

awk -v list="$list_kib" -v secrets="$secrets_kib" -v size="$bomb_size" -v ahead="$ahead_kib" \
    -v first="$first" -v last="$last" -v n="$DEPLOYS" 'BEGIN {
  printf "list bomb: %d bytes of gzip, 10 MiB of empty records decoded\n", size
  printf "  peak RSS   list %.1f MiB (goal <= 64)  secrets list %.1f MiB\n", list / 1024,
    secrets / 1024
  goal = (1048576 + 60000000) / 1024 + 64 * 1024
  printf "ahead: six 60 MB bodies, a 1 MiB budget: peak RSS %.1f MiB (goal <= %.1f)\n",
    ahead / 1024, goal / 1024
  ratio = last / first
  printf "stand-in after %d deploys of 200 MB: %.1f MiB, after one %.1f MiB, ratio %.2f (goal <= 1.50)\n",
    n, last / 1024, first / 1024, ratio
  bad = 0
  if (list > 64 * 1024) { print "  FAIL: list above 64 MiB"; bad = 1 }
  if (ahead > goal) { print "  FAIL: the bodies ahead above the budget + one body + 64 MiB"; bad = 1 }
  if (ratio > 1.5) { print "  FAIL: the stand-in grew more than 1.5 times"; bad = 1 }
  exit bad
}'
