#!/usr/bin/env bash
# The peak memory of `sync --all` where it is bounded by design, from a small server of its own
# that answers as the source (a list, each function's bundle) and as a target that reads every
# deploy to the end and throws it away (so that the target's own work weighs nothing):
#   large:  six functions of one 768 MiB module each, read by the built-in reader (no Deno
#           runs), against the budget + one body + 64 MiB (1,344 MiB by default);
#   many:   10,000 small functions against 1,000 (goal: at most 1.2 times).
# Deno is on PATH, so a bundle the built-in reader leaves is unpacked as it would be; the figure
# set against the goal is the peak of the whole tree's resident memory (tarrow and any Deno it runs,
# summed, sampled every 5 ms from /proc), beside tarrow's own peak (/usr/bin/time's maximum resident
# size). LARGE_MIB (default 768) sets the size of each large body.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
LARGE_MIB="${LARGE_MIB:-768}"
KEY=bench-key

for tool in python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "sync memory bench: $tool is missing" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-bench-sync-memory.XXXXXX)"
server_pid=""
trap '[ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null; [ -n "${KEEP:-}" ] || rm -rf "$WORK"' EXIT

# The bundles, written once: one large module, and one small function.
python3 - "$ROOT/tests/fixtures/eszip" "$WORK" "$LARGE_MIB" <<'PY'
import sys
sys.path.insert(0, sys.argv[1])
import handmade as h
work, mib = sys.argv[2], int(sys.argv[3])
line = b"export const padding = 'abcdefghijklmnopqrstuvwxyz0123456789';\n"
source = (line * ((mib << 20) // len(line) + 1))[: mib << 20]
with open(work + "/large.eszip", "wb") as out:
    out.write(h.eszip([h.m("/src/index.ts", source)], marker="2"))
del source
with open(work + "/small.eszip", "wb") as out:
    out.write(h.eszip([h.m("/src/index.ts", "Deno.serve(() => new Response('hi'));\n")], marker="2"))
PY

# /<set>/...: the source of that set ("large", or "many<N>"); any POST: a deploy, drained.
python3 - "$WORK" <<'PY' &
import http.server, json, mmap, socket, sys
work = sys.argv[1]
def mapped(name):
    with open(f"{work}/{name}", "rb") as f:
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
bodies = {"large": mapped("large.eszip"), "small": mapped("small.eszip")}
class Answers(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def setup(self):
        super().setup()
        # The head and the body go in two writes: without this, the second waits for the
        # client's delayed acknowledgement of the first, 40 ms on every answer.
        self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    def answer(self, status, data):
        self.send_response(status)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        try:
            for at in range(0, len(data), 1 << 20):
                self.wfile.write(data[at:at + (1 << 20)])
        except OSError:
            pass
    def do_GET(self):
        part = self.path.split("/")[1]
        if self.path.endswith("/body"):
            return self.answer(200, bodies["large" if part == "large" else "small"])
        count = 6 if part == "large" else int(part[4:])
        self.answer(200, json.dumps([{"slug": f"f{i}"} for i in range(count)]).encode())
    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            got = self.rfile.read(min(left, 1 << 20))
            if not got:
                return
            left -= len(got)
        self.answer(201, json.dumps({"id": "x", "slug": "f", "version": 1}).encode())
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Answers)
with open(work + "/port.tmp", "w") as f:
    f.write("%d\n" % server.server_address[1])
__import__("os").rename(work + "/port.tmp", work + "/port")
server.serve_forever()
PY
server_pid=$!
for _ in $(seq 1 600); do [ -e "$WORK/port" ] && break; sleep 0.05; done
read -r port <"$WORK/port"
BASE="http://127.0.0.1:$port"

# The sum of the resident memory of every process below the one given, sampled every 5 ms until
# it ends: the peak in KiB and how many processes were seen.
cat >"$WORK/tree_peak.py" <<'PY'
import os, sys, time
root = int(sys.argv[1])
page_kib = os.sysconf("SC_PAGE_SIZE") // 1024
def children(pid):
    out = []
    try:
        for tid in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                out += [int(c) for c in f.read().split()]
    except OSError:
        pass
    return out
peak, seen = 0, set()
while os.path.exists(f"/proc/{root}"):
    total, todo = 0, children(root)
    while todo:
        pid = todo.pop()
        try:
            with open(f"/proc/{pid}/statm") as f:
                total += int(f.read().split()[1]) * page_kib
        except (OSError, IndexError, ValueError):
            continue
        seen.add(pid)
        todo += children(pid)
    peak = max(peak, total)
    time.sleep(0.005)
print(peak, len(seen))
PY

# The peaks of a sync of one set, in KiB: "<tarrow's own> <the tree's> <processes seen>"; the run's
# output kept for a failed one.
peak_kib() {
  local set="$1" status=0
  /usr/bin/time -f %M -o "$WORK/rss" "$TARROW" sync --all \
    --source-key "$KEY" --source-url "$BASE/$set" --target-key "$KEY" --target-url "$BASE/$set" \
    >"$WORK/$set.out" 2>&1 &
  local run=$!
  python3 "$WORK/tree_peak.py" "$run" >"$WORK/tree" &
  local sampler=$!
  wait "$run" || status=$?
  wait "$sampler"
  [ "$status" -eq 0 ] ||
    { echo "sync memory bench: the sync of $set failed" >&2; tail -5 "$WORK/$set.out" >&2; exit 1; }
  local own tree seen
  own=$(tail -1 "$WORK/rss")
  read -r tree seen <"$WORK/tree"
  # A peak shorter than a sample is still tarrow's own.
  [ "$tree" -ge "$own" ] || tree=$own
  echo "$own $tree $seen"
}
large=$(peak_kib large)
few=$(peak_kib many1000)
many=$(peak_kib many10000)
read -r large_own large_kib large_seen <<<"$large"
read -r few_kib _ _ <<<"$few"
read -r many_kib _ _ <<<"$many"

awk -v large="$large_kib" -v own="$large_own" -v seen="$large_seen" -v mib="$LARGE_MIB" \
  -v few="$few_kib" -v many="$many_kib" 'BEGIN {
  goal = 512 + mib + 64
  printf "sync --all of six %d MiB bodies: peak %.1f MiB, Deno included (%d process(es)); tarrow alone %.1f MiB (goal <= %d)\n",
    mib, large / 1024, seen, own / 1024, goal
  ratio = many / few
  printf "sync --all of 10,000 small functions: peak %.1f MiB, of 1,000 %.1f MiB, ratio %.2f (goal <= 1.20)\n",
    many / 1024, few / 1024, ratio
  bad = 0
  if (large / 1024 > goal) { print "  FAIL: the large bodies above the budget + one body + 64 MiB"; bad = 1 }
  if (ratio > 1.2) { print "  FAIL: 10,000 functions above 1.2 times 1,000"; bad = 1 }
  exit bad
}'
