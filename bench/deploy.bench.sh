#!/usr/bin/env bash
# Deploying a large function, 200 MB (2,000 files of 100 kB) and 1 GB (1,000 files of 1 MB), sent
# by tarrow and by curl (one -F per file, the same fields first) to a small server that reads each
# body to its end and throws it away, so that the figures are the senders' own.
#   memory:    tarrow's peak RSS                     (limit 32 MiB whatever the size: the body is
#              read from the files as it is sent)
#   wall time: median of tarrow / median of curl     (limit 1.05)
# RUNS (default 5) sets the timed runs per command; SIZES (default "200 1000") the sizes in MB.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
RUNS="${RUNS:-5}"
SIZES="${SIZES:-200 1000}"
KEY=bench-key
MEM_LIMIT_KB=$((32 * 1024))
TIME_LIMIT=1.05

for tool in hyperfine curl python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "deploy bench: $tool is missing" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-bench-deploy.XXXXXX)"
server_pid=""
trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$WORK"' EXIT

# One connection at a time: the request head, then Content-Length bytes read and dropped, then
# a small JSON answer; a body cut short is answered with nothing.
cat >"$WORK/discard.py" <<'PY'
import socket, sys
srv = socket.socket()
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", 0))
srv.listen(16)
print(srv.getsockname()[1], flush=True)
buf = bytearray(1 << 20)
view = memoryview(buf)
while True:
    conn, _ = srv.accept()
    with conn:
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = conn.recv(65536)
            if not chunk:
                break
            head += chunk
        if b"\r\n\r\n" not in head:
            continue
        head, rest = head.split(b"\r\n\r\n", 1)
        length = 0
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value.strip())
        left = length - len(rest)
        while left > 0:
            n = conn.recv_into(view, min(left, len(buf)))
            if n == 0:
                break
            left -= n
        if left == 0:
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                         b"Content-Length: 2\r\nConnection: close\r\n\r\n{}")
PY
python3 "$WORK/discard.py" >"$WORK/port" &
server_pid=$!
for _ in $(seq 1 100); do [ -s "$WORK/port" ] && break; sleep 0.05; done
URL="http://127.0.0.1:$(cat "$WORK/port")"

peak_kb() {  # peak_kb SCRIPT -> the maximum RSS of the command the script execs, in kB
  /usr/bin/time -v -o "$WORK/time.txt" bash "$1" >/dev/null
  sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' "$WORK/time.txt"
}

status=0
for mb in $SIZES; do
  FN="$WORK/fn-$mb"
  mkdir -p "$FN"
  if [ "$mb" -ge 1000 ]; then files=1000; else files=$((mb * 10)); fi
  file_size=$((mb * 1000000 / files))
  per_dir=100
  for d in $(seq 0 $((files / per_dir - 1))); do
    dir="$FN/$(printf 'd%02d' "$d")"
    mkdir "$dir"
    head -c $((per_dir * file_size)) /dev/urandom |
      split -b "$file_size" -d -a 3 --additional-suffix=.ts - "$dir/m"
  done
  mv "$FN/d00/m000.ts" "$FN/index.ts"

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
cd "$WORK" && KORVANTA_API_URL="$URL" KORVANTA_API_KEY="$KEY" TARROW_NO_PROGRESS=1 exec "$TARROW" deploy bench -d "$FN" >/dev/null
SH
  bash "$WORK/curl.sh" || { echo "deploy bench: curl's upload was refused" >&2; exit 1; }
  bash "$WORK/tarrow.sh" || { echo "deploy bench: tarrow's deploy failed" >&2; exit 1; }

  rss_kb=$(peak_kb "$WORK/tarrow.sh")
  curl_rss_kb=$(peak_kb "$WORK/curl.sh")
  hyperfine -N --style basic --warmup 1 --runs "$RUNS" --export-json "$WORK/times.json" \
    -n tarrow "bash $WORK/tarrow.sh" -n curl "bash $WORK/curl.sh" >&2
  mapfile -t medians < <(grep -o '"median": *[0-9.e+-]*' "$WORK/times.json" | sed 's/.*: *//')
  awk -v t="${medians[0]}" -v c="${medians[1]}" -v rss="$rss_kb" -v crss="$curl_rss_kb" \
      -v mb="$mb" -v files="$files" -v mlimit="$MEM_LIMIT_KB" -v tlimit="$TIME_LIMIT" 'BEGIN {
    wall = t / c
    printf "deploy %d MB in %d files\n", mb, files
    printf "  wall time  tarrow %.3f s  curl %.3f s  ratio %.3f (limit %.2f)\n", t, c, wall, tlimit
    printf "  peak RSS   tarrow %.1f MiB  curl %.1f MiB  (limit %.0f MiB)\n", rss / 1024, crss / 1024, mlimit / 1024
    bad = 0
    if (wall > tlimit) { printf "  FAIL: wall time ratio above %.2f\n", tlimit; bad = 1 }
    if (rss > mlimit) { printf "  FAIL: peak memory above %.0f MiB\n", mlimit / 1024; bad = 1 }
    exit bad
  }' || status=1
  rm -rf "$FN"
done
exit $status
