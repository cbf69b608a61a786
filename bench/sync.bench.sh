#!/usr/bin/env bash
# `sync --all` of 50 functions between two local stand-ins, against the sum of its parts measured
# in the same run: the list request, each body download and each deploy replayed with curl
# (the very bytes the tool sent), and the Deno extraction of each bundle run directly with the
# tool's own extraction script. The ratio shows what the pipeline adds of its own.
#   ROUNDS (default 3) rounds of each; the medians are compared. Limit: 0.1x (bundles read by the
#   built-in reader, requests side by side, against one Deno per bundle and one request at a time).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
ROUNDS="${ROUNDS:-3}"
COUNT=50
LIMIT=0.1
SOURCE_KEY=bench-source-key
TARGET_KEY=bench-target-key
LIST_PATH=/api/edge-api/v1/projects/default/functions

for tool in curl python3 deno; do
  command -v "$tool" >/dev/null || { echo "sync bench: $tool is needed" >&2; exit 1; }
done
REAL_DENO="$(command -v deno)"

WORK="$(mktemp -d /tmp/tarrow-sync-bench.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT

now_ns() { date +%s%N; }

start_standin source --api-key "$SOURCE_KEY"
SOURCE="http://127.0.0.1:$PORT"
start_standin target --api-key "$TARGET_KEY"
TARGET="http://127.0.0.1:$PORT"

# 50 functions of three modules each, a few kilobytes, as a small real function would be.
python3 - "$COUNT" >"$WORK/seed.json" <<'EOF'
import json, sys
count = int(sys.argv[1])
helper = "".join(f"export const value{i} = {i} * 2; // padding line {i}\n" for i in range(60))
fns = []
for i in range(count):
    slug = f"bench-fn-{i:02d}"
    fns.append({"slug": slug, "files": [
        {"name": "index.ts", "content":
            f'import {{ value1 }} from "./util.ts";\nimport {{ cors }} from "../_shared/cors.ts";\n'
            f'Deno.serve(() => new Response("{slug} " + value1, {{ headers: cors }}));\n'},
        {"name": "util.ts", "content": helper},
        {"name": "../_shared/cors.ts", "content":
            'export const cors = { "Access-Control-Allow-Origin": "*" };\n'},
    ]})
json.dump(fns, sys.stdout)
EOF
curl -sf -X POST -H 'Content-Type: application/json' --data-binary @"$WORK/seed.json" \
  "$SOURCE/_standin/functions" >/dev/null

SYNC=("$TARROW" sync --all --source-key "$SOURCE_KEY" --source-url "$SOURCE"
      --target-key "$TARGET_KEY" --target-url "$TARGET")

# Warm-up, unmeasured: fills Deno's package cache through the tool's own extraction script (taken
# from its source, as the tool writes it out for a bundle its built-in reader leaves to Deno), and
# leaves in both request logs the exact requests the parts will replay.
cp "$ROOT/src/bundle/extract_script.ts" "$WORK/script.ts"
printf '\0\0\0\0' | DENO_NO_PACKAGE_JSON=1 "$REAL_DENO" run --no-config --no-lock \
  --node-modules-dir=none --allow-env --allow-read "$WORK/script.ts" >/dev/null 2>&1 || true
"${SYNC[@]}" >"$WORK/warmup.out" 2>&1 || {
  echo "sync bench: the warm-up sync failed" >&2
  tail -20 "$WORK/warmup.out" >&2
  exit 1
}

# The requests to replay: the source's list and body targets, the target's deploy bodies.
mkdir -p "$WORK/replay"
curl -sf "$SOURCE/_standin/requests" >"$WORK/source-requests.json"
curl -sf "$TARGET/_standin/requests" >"$WORK/target-requests.json"
python3 - "$WORK" "$COUNT" <<'EOF'
import base64, json, sys
work, count = sys.argv[1], int(sys.argv[2])
src = json.load(open(f"{work}/source-requests.json"))
tgt = json.load(open(f"{work}/target-requests.json"))
bodies = [r["target"] for r in src if r["target"].endswith("/body")]
deploys = [r for r in tgt if r["method"] == "POST"]
if len(bodies) != count or len(deploys) != count:
    sys.exit(f"sync bench: expected {count} downloads and deploys, saw {len(bodies)} and {len(deploys)}")
with open(f"{work}/replay/bodies.txt", "w") as f:
    f.write("\n".join(bodies) + "\n")
with open(f"{work}/replay/deploys.txt", "w") as f:
    for i, r in enumerate(deploys):
        ctype = next(v for n, v in r["headers"] if n.lower() == "content-type")
        open(f"{work}/replay/deploy-{i}.bin", "wb").write(base64.b64decode(r["body_base64"]))
        f.write(f"{r['target']}\t{ctype}\n")
EOF
mapfile -t BODY_TARGETS <"$WORK/replay/bodies.txt"
mapfile -t DEPLOYS <"$WORK/replay/deploys.txt"

run_sync() {  # wall time of one whole sync, in ns
  local t0 t1
  t0=$(now_ns)
  "${SYNC[@]}" >"$WORK/sync.out" 2>&1 || { echo "sync bench: sync failed" >&2; tail "$WORK/sync.out" >&2; exit 1; }
  t1=$(now_ns)
  echo $((t1 - t0))
}

# One round of the parts: prints "http_ns extract_ns".
run_parts() {
  local http=0 extract=0 t0 t1 i target ctype
  t0=$(now_ns)
  curl -sf -o /dev/null -H "apiKey: $SOURCE_KEY" -H 'Content-Type: application/json' \
    "$SOURCE$LIST_PATH"
  for i in "${!BODY_TARGETS[@]}"; do
    # --compressed: curl undoes the transfer coding, as the tool does itself.
    curl -sf --compressed -o "$WORK/replay/bundle-$i" -H "apiKey: $SOURCE_KEY" \
      "$SOURCE${BODY_TARGETS[$i]}"
  done
  t1=$(now_ns); http=$((http + t1 - t0))

  # The script takes a bundle as a piece after its 32-bit little-endian length, then length 0.
  for i in "${!BODY_TARGETS[@]}"; do
    python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(); sys.stdout.buffer.write(struct.pack("<I",len(b))+b+struct.pack("<I",0))' \
      "$WORK/replay/bundle-$i" >"$WORK/replay/framed-$i"
  done
  t0=$(now_ns)
  for i in "${!BODY_TARGETS[@]}"; do
    DENO_NO_PACKAGE_JSON=1 "$REAL_DENO" run --no-config --no-lock --node-modules-dir=none \
      --allow-env --allow-read "$WORK/script.ts" <"$WORK/replay/framed-$i" \
      >"$WORK/replay/files-$i.json"
  done
  t1=$(now_ns); extract=$((t1 - t0))

  t0=$(now_ns)
  for i in "${!DEPLOYS[@]}"; do
    IFS=$'\t' read -r target ctype <<<"${DEPLOYS[$i]}"
    curl -sf -o /dev/null -H "apiKey: $TARGET_KEY" -H "Content-Type: $ctype" \
      --data-binary @"$WORK/replay/deploy-$i.bin" "$TARGET$target"
  done
  t1=$(now_ns); http=$((http + t1 - t0))
  echo "$http $extract"
}

sync_times=()
parts_times=()
http_times=()
extract_times=()
for _ in $(seq 1 "$ROUNDS"); do
  sync_times+=("$(run_sync)")
  read -r http extract < <(run_parts)
  http_times+=("$http")
  extract_times+=("$extract")
  parts_times+=($((http + extract)))
done

python3 - "$COUNT" "${sync_times[*]}" "${parts_times[*]}" "${http_times[*]}" \
  "${extract_times[*]}" >"$WORK/medians" <<'EOF'
import statistics, sys
count = int(sys.argv[1])
sync, parts, http, extract = ([int(x) / 1e6 for x in a.split()] for a in sys.argv[2:6])
ms = statistics.median
s, p, h, e = ms(sync), ms(parts), ms(http), ms(extract)
print(f"{s / 1000:.6f} {p / 1000:.6f}")
print(f"sync --all of {count} functions, {len(sync)} rounds (medians), per function:", file=sys.stderr)
print(f"  tarrow sync        {s / count:7.2f} ms", file=sys.stderr)
print(f"  sum of the parts   {p / count:7.2f} ms = deno extraction {e / count:.2f} ms"
      f" + HTTP with curl {h / count:.2f} ms", file=sys.stderr)
print(f"  the pipeline's own {(s - p) / count:7.2f} ms", file=sys.stderr)
EOF
read -r sync_median parts_median <"$WORK/medians"
report "sync --all (50) vs its parts" "$sync_median" "$parts_median" "$LIMIT"

# A one-function sync of the same source, as the yardstick for the whole run (at most 5x: with no
# Deno to start, one function costs little more than its own requests), and the peak memory of the
# whole run.
ONE=("$TARROW" sync -s bench-fn-00 --source-key "$SOURCE_KEY" --source-url "$SOURCE"
     --target-key "$TARGET_KEY" --target-url "$TARGET")
one_times=()
for _ in $(seq 1 "$ROUNDS"); do
  t0=$(now_ns); "${ONE[@]}" >"$WORK/one.out" 2>&1; t1=$(now_ns)
  one_times+=($((t1 - t0)))
done
one_median=$(python3 -c 'import statistics,sys; print(statistics.median(int(x) for x in sys.argv[1:]) / 1e9)' "${one_times[@]}")
report "sync --all (50) vs one-function sync" "$sync_median" "$one_median" 5
if [ -x /usr/bin/time ]; then
  /usr/bin/time -f '%M' -o "$WORK/rss" "${SYNC[@]}" >/dev/null 2>&1
  echo "peak memory of sync --all (50): $(($(cat "$WORK/rss") / 1024)) MiB (the largest process of the run)"
fi
