#!/usr/bin/env bash
# A bundle of 49,990 chained redirects (1.1 MB): `tarrow download` of it from the stand-in, read by
# the built-in reader, and the extraction script on the same bundle through deno. Each must unpack
# it in under a second (goal: each chain walked once, whatever the chain's length).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
[ -x /usr/bin/time ] || { echo "chain.bench: /usr/bin/time not found" >&2; exit 1; }
for tool in deno hyperfine curl python3; do
  command -v "$tool" >/dev/null || { echo "chain.bench: $tool not found" >&2; exit 1; }
done
WORK="$(mktemp -d /tmp/tarrow-bench-chain.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT
ROUNDS="${ROUNDS:-3}"

start_standin standin --api-key bench-key
url="http://127.0.0.1:$PORT"
# The chain's head first, each link pointing at the next, the module last; the bundle as the
# stand-in's seed, and framed as the tool hands a bundle to the script.
python3 - "$ROOT/tests/fixtures/eszip" "$WORK" <<'PY'
import base64, json, struct, sys
sys.path.insert(0, sys.argv[1])
import handmade as h
links = 49990
entries = [h.r(f"/r{i}", f"/r{i + 1}") for i in range(links)]
entries += [h.r(f"/r{links}", "/src/index.ts"), h.m("/src/index.ts", "x")]
bundle = h.eszip(entries, marker="2")
with open(sys.argv[2] + "/seed.json", "w") as out:
    json.dump([{"slug": "chain", "eszip_base64": base64.b64encode(bundle).decode()}], out)
with open(sys.argv[2] + "/bundle.framed", "wb") as out:
    out.write(struct.pack("<I", len(bundle)) + bundle + struct.pack("<I", 0))
print(f"bundle: {len(bundle)} bytes, {links} links")
PY
curl -sf -X POST --data-binary @"$WORK/seed.json" -H 'Content-Type: application/json' \
  "$url/_standin/functions" >/dev/null
cp "$ROOT/src/bundle/extract_script.ts" "$WORK/script.ts"
cd "$WORK"
export KORVANTA_API_KEY=bench-key KORVANTA_API_URL="$url" DENO_NO_PACKAGE_JSON=1
"$TARROW" download -s chain -o out >/dev/null
[ "$(find out -type f | wc -l)" -eq 49992 ] ||
  { echo "chain.bench: the download did not write every file" >&2; exit 1; }
script="deno run --no-config --no-lock --node-modules-dir=none --allow-env --allow-read script.ts"
$script <bundle.framed >answer.out
head -c 12 answer.out | grep -qa "answer 0" ||
  { echo "chain.bench: the script did not unpack the bundle" >&2; exit 1; }
# The download writes 49,992 files, whose cost is the file system's (seconds of kernel time on some
# machines): its figure is the CPU time tarrow itself spends, in user mode, where the reading is.
cpu() { # COMMAND... -> the median user CPU seconds of ROUNDS runs
  local i
  for ((i = 0; i < ROUNDS; i++)); do
    rm -rf out
    /usr/bin/time -f %U -o time.out "$@" >/dev/null
    cat time.out
  done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
verdict() { # NAME SECONDS
  awk -v name="$1" -v s="$2" 'BEGIN {
    verdict = s < 1 ? "ok" : "TOO SLOW"
    printf "%-44s %9.2f ms  (goal < 1000 ms) %s\n", name, s * 1000, verdict
    exit s < 1 ? 0 : 1
  }'
}
status=0
verdict "tarrow download, user CPU (built-in reader)" "$(cpu "$TARROW" download -s chain -o out)" ||
  status=1
mapfile -t t < <(medians "$ROUNDS" "bash -c '$script <bundle.framed >/dev/null'")
verdict "extraction script through deno, wall" "${t[0]}" || status=1
exit $status
