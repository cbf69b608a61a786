#!/usr/bin/env bash
# The tool over a network with latency: each stand-in behind bench/delay_proxy.py (DELAY_MS each
# way, 25 by default: 50 ms round trip) speaking HTTPS with a private authority made here. Four
# jobs: `sync --all` of 50 functions, `list`, `deploy`, and `download` of a 500-module, 20 MB
# bundle; each measured as is, with TARROW_NO_REUSE=1 (a connection per request), and against
# curl making the same requests over kept connections (one invocation; for the download,
# `curl | brotli -d` and then writing the same files). Medians of ROUNDS (default 3) runs.
# Limits: sync at most 0.4x the same build without reuse; download at most 0.9x curl and brotli.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
ROUNDS="${ROUNDS:-3}"
DELAY_MS="${DELAY_MS:-25}"
COUNT=50
SOURCE_KEY=bench-source-key
TARGET_KEY=bench-target-key
FUNCTIONS=/api/edge-api/v1/projects/default/functions

for tool in curl python3 openssl brotli deno; do
  command -v "$tool" >/dev/null || { echo "latency bench: $tool is needed" >&2; exit 1; }
done

WORK="$(mktemp -d /tmp/tarrow-latency-bench.XXXXXX)"
proxy_pids=()
# shellcheck disable=SC2317  # run by the trap
stop_all() {
  local p
  for p in "${proxy_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  cleanup_standins
  [ -n "${KEEP_WORK:-}" ] || rm -rf "$WORK"  # KEEP_WORK=1 leaves it for a look
}
trap stop_all EXIT
now_ns() { date +%s%N; }

# The private authority and the certificate of 127.0.0.1 it signs.
(
  cd "$WORK"
  ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj '/CN=bench authority'
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj '/CN=127.0.0.1'
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext -out server.pem
) >/dev/null 2>&1
export SSL_CERT_FILE="$WORK/ca.pem" CURL_CA_BUNDLE="$WORK/ca.pem"  # the tool; curl

# start_behind NAME [stand-in args...] -> sets URL (https, through the delaying proxy) and PLAIN
# (the stand-in itself, for the control routes).
start_behind() {
  local name="$1"; shift
  start_standin "$name" "$@"
  # shellcheck disable=SC2153  # PORT is set by start_standin
  PLAIN="http://127.0.0.1:$PORT"
  python3 "$ROOT/bench/delay_proxy.py" --target "$PORT" --delay-ms "$DELAY_MS" \
    --tls-cert "$WORK/server.pem" --tls-key "$WORK/server.key" >"$WORK/$name.proxy" 2>&1 &
  proxy_pids+=($!)
  local port=""
  for _ in $(seq 1 200); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$WORK/$name.proxy")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "latency bench: the proxy for $name did not start" >&2; exit 1; }
  URL="https://127.0.0.1:$port"
}

start_behind source --api-key "$SOURCE_KEY"
SOURCE="$URL" SOURCE_PLAIN="$PLAIN"
start_behind target --api-key "$TARGET_KEY"
TARGET="$URL" TARGET_PLAIN="$PLAIN"
start_behind single --api-key "$SOURCE_KEY"
SINGLE="$URL" SINGLE_PLAIN="$PLAIN"

# 50 small functions in the source; one of 500 modules of about 40 KB each in the single one.
python3 - "$COUNT" >"$WORK/seed.json" <<'EOF'
import json, sys
helper = "".join(f"export const value{i} = {i} * 2; // padding line {i}\n" for i in range(60))
print(json.dumps([{"slug": f"bench-fn-{i:02d}", "files": [
    {"name": "index.ts", "content": f'import {{ value1 }} from "./util.ts";\nconsole.log({i}, value1);\n'},
    {"name": "util.ts", "content": helper}]} for i in range(int(sys.argv[1]))]))
EOF
curl -sf -X POST --data-binary @"$WORK/seed.json" "$SOURCE_PLAIN/_standin/functions" >/dev/null
python3 - >"$WORK/big.json" <<'EOF'
import json
seed, files = 1, []
def rnd():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed
for i in range(500):
    lines, size = [], 0
    while size < 40000:
        line = f'export const value_{i}_{len(lines)} = "{rnd():x}{rnd():o}"; // {rnd() % 1000}\n'
        lines.append(line)
        size += len(line)
    files.append({"name": f"lib/module_{i}.ts", "content": "".join(lines)})
print(json.dumps([{"slug": "big", "files": files}]))
EOF
curl -sf -X POST --data-binary @"$WORK/big.json" "$SINGLE_PLAIN/_standin/functions" >/dev/null
mkdir -p "$WORK/fn/korvanta/functions/hello"
printf 'Deno.serve(() => new Response("hello"));\n' >"$WORK/fn/korvanta/functions/hello/index.ts"

SYNC=("$TARROW" sync --all --source-key "$SOURCE_KEY" --source-url "$SOURCE"
      --target-key "$TARGET_KEY" --target-url "$TARGET")
export KORVANTA_API_KEY="$SOURCE_KEY" KORVANTA_API_URL="$SINGLE"

# Warm-up, unmeasured, which also leaves in the logs the requests curl replays.
"${SYNC[@]}" >"$WORK/warmup.out" 2>&1 || { echo "latency bench: sync failed" >&2; tail "$WORK/warmup.out" >&2; exit 1; }
(cd "$WORK/fn" && "$TARROW" deploy hello >/dev/null)
rm -rf "$WORK/out" && "$TARROW" download -s big -o "$WORK/out" >/dev/null
curl -sf "$SOURCE_PLAIN/_standin/requests" >"$WORK/source.json"
curl -sf "$TARGET_PLAIN/_standin/requests" >"$WORK/target.json"
curl -sf "$SINGLE_PLAIN/_standin/requests" >"$WORK/single.json"

# curl's configuration for the same requests in one run: the list, the bodies, the deploys.
python3 - "$WORK" "$SOURCE" "$TARGET" "$SINGLE" "$SOURCE_KEY" "$TARGET_KEY" <<'EOF'
import base64, json, sys
work, source, target, single, skey, tkey = sys.argv[1:7]
def header(r, name):
    return next(v for n, v in r["headers"] if n.lower() == name)
def request(f, base, key, r, body=None):
    if f.tell() > 0:
        f.write("next\n")
    f.write(f'url = "{base}{r["target"]}"\nheader = "apiKey: {key}"\noutput = "/dev/null"\n'
            'silent\nshow-error\nfail\n')
    if r["method"] == "POST":
        open(body, "wb").write(base64.b64decode(r["body_base64"]))
        f.write(f'header = "Content-Type: {header(r, "content-type")}"\ndata-binary = "@{body}"\n')
    else:
        f.write(f'header = "Accept-Encoding: {header(r, "accept-encoding")}"\n'
                if any(n.lower() == "accept-encoding" for n, _ in r["headers"]) else "")
src = json.load(open(f"{work}/source.json"))
tgt = json.load(open(f"{work}/target.json"))
one = json.load(open(f"{work}/single.json"))
with open(f"{work}/sync.curl", "w") as f:
    for r in src:
        request(f, source, skey, r)
    for i, r in enumerate(tgt):
        request(f, target, tkey, r, f"{work}/deploy-{i}.bin")
deploy = next(r for r in one if r["method"] == "POST")
with open(f"{work}/deploy.curl", "w") as f:
    request(f, single, skey, deploy, f"{work}/deploy-single.bin")
EOF

# median_of COMMAND... -> the median wall time of ROUNDS runs, in seconds
median_of() {
  local times=() t0 t1
  for _ in $(seq 1 "$ROUNDS"); do
    t0=$(now_ns)
    "$@" >"$WORK/last.out" 2>&1 || { echo "latency bench: failed: $*" >&2; tail -5 "$WORK/last.out" >&2; exit 1; }
    t1=$(now_ns)
    times+=($((t1 - t0)))
  done
  python3 -c 'import statistics,sys; print(statistics.median(int(x) for x in sys.argv[1:]) / 1e9)' "${times[@]}"
}
# shellcheck disable=SC2317  # these run through median_of
no_reuse() { TARROW_NO_REUSE=1 "$@"; }
# shellcheck disable=SC2317
in_fn() { (cd "$WORK/fn" && "$@"); }
# shellcheck disable=SC2317
fresh_download() { rm -rf "$WORK/out" && "$@" download -s big -o "$WORK/out"; }
# shellcheck disable=SC2317
curl_download() {
  rm -rf "$WORK/copy"
  curl -sf -H "apiKey: $SOURCE_KEY" -H 'Accept-Encoding: br' "$SINGLE$FUNCTIONS/big/body" |
    brotli -d >/dev/null
  cp -r "$WORK/out" "$WORK/copy"  # the same files written
}
# connections NAME PLAIN -> how many connections the requests logged since the last reset came on
connections() {
  curl -sf "$2/_standin/requests" |
    python3 -c 'import json,sys; r=json.load(sys.stdin); print(len({x["connection"] for x in r}), "connections for", len(r), "requests")'
  curl -sf -d "" "$2/_standin/reset" >/dev/null
}

echo "round trip $((2 * DELAY_MS)) ms, TLS (private authority), medians of $ROUNDS runs"
for plain in "$SOURCE_PLAIN" "$TARGET_PLAIN"; do curl -sf -d "" "$plain/_standin/reset" >/dev/null; done
"${SYNC[@]}" >/dev/null 2>&1
echo "sync --all ($COUNT): source $(connections source "$SOURCE_PLAIN"), target $(connections target "$TARGET_PLAIN")"
no_reuse "${SYNC[@]}" >/dev/null 2>&1
echo "  with TARROW_NO_REUSE=1: source $(connections source "$SOURCE_PLAIN"), target $(connections target "$TARGET_PLAIN")"

status=0
sync_t=$(median_of "${SYNC[@]}")
sync_n=$(median_of no_reuse "${SYNC[@]}")
sync_c=$(median_of curl -K "$WORK/sync.curl")
report "sync --all ($COUNT) vs no reuse" "$sync_t" "$sync_n" 0.4 || status=1
report "sync --all ($COUNT) vs curl, kept" "$sync_t" "$sync_c" 99 || true
for job in list deploy download; do
  case "$job" in
    list) t=$(median_of "$TARROW" list); n=$(median_of no_reuse "$TARROW" list)
          c=$(median_of curl -sf -o /dev/null -H "apiKey: $SOURCE_KEY" "$SINGLE$FUNCTIONS") ;;
    deploy) t=$(median_of in_fn "$TARROW" deploy hello); n=$(median_of in_fn no_reuse "$TARROW" deploy hello)
            c=$(median_of curl -K "$WORK/deploy.curl") ;;
    download) fresh_download "$TARROW" >/dev/null  # the stand-in codes the bundle once more
              t=$(median_of fresh_download "$TARROW"); n=$(median_of fresh_download no_reuse "$TARROW")
              c=$(median_of curl_download) ;;
  esac
  report "$job vs no reuse" "$t" "$n" 99 || true
  if [ "$job" = download ]; then
    report "download vs curl | brotli -d + files" "$t" "$c" 0.9 || status=1
  else
    report "$job vs curl" "$t" "$c" 99 || true
  fi
done
exit $status
