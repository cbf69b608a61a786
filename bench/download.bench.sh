#!/usr/bin/env bash
# `tarrow download` of a 500-module, 20 MB bundle served Brotli-compressed by the stand-in,
# against `deno run` of the same extraction script on the same bundle read from disk. Prints the
# ratio of the median wall times (goal: at most 0.2, the tool reading the bundle itself) and the peak memory of each.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"
. scripts/lib.sh
RUNS="${RUNS:-7}"
tarrow="$TARROW"
for tool in deno hyperfine curl; do
  command -v "$tool" >/dev/null || { echo "download.bench: $tool not found" >&2; exit 1; }
done

work="$(mktemp -d /tmp/tarrow-bench-download.XXXXXX)"
WORK="$work"
trap 'cleanup_standins; rm -rf "$work"' EXIT

start_standin standin --api-key bench-key
url="http://127.0.0.1:$PORT"

# 500 files of about 40 KB of source-like text each, seeded as a deploy would leave them.
# shellcheck disable=SC2016  # the program is JavaScript, for deno, not for this shell
deno eval '
  const files = [];
  let seed = 1;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2147483648);
  for (let i = 0; i < 500; i++) {
    const lines = [];
    let size = 0;
    while (size < 40000) {
      const line = `export const value_${i}_${lines.length} = "${rnd().toString(36)}${rnd().toString(16)}"; // ${rnd() % 1000}\n`;
      lines.push(line);
      size += line.length;
    }
    files.push({ name: `lib/module_${i}.ts`, content: lines.join("") });
  }
  Deno.writeTextFileSync(Deno.args[0], JSON.stringify([{ slug: "big", files }]));
' "$work/seed.json"
curl -sf -X POST --data-binary @"$work/seed.json" "$url/_standin/functions" >/dev/null
# The same bundle for the reference, fetched without a transfer coding.
curl -sf -H "apiKey: bench-key" -o "$work/bundle.eszip" \
  "$url/api/edge-api/v1/projects/default/functions/big/body"
# The extraction script exactly as the tool carries it, and the bundle framed as the tool hands it
# over: a 32-bit little-endian length, the bytes, then a length of 0.
cp src/bundle/extract_script.ts "$work/script.ts"
python3 - "$work/bundle.eszip" "$work/bundle.framed" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
with open(sys.argv[2], "wb") as out:
    out.write(struct.pack("<I", len(data)) + data + struct.pack("<I", 0))
PY

export KORVANTA_API_KEY=bench-key KORVANTA_API_URL="$url"
cd "$work"
echo "bundle: $(stat -c %s bundle.eszip) bytes, 500 modules"
# The reference must really unpack it: its answer says status 0.
deno run --allow-env --allow-read script.ts <bundle.framed >reference.out
head -c 12 reference.out | grep -qa "answer 0" ||
  { echo "download.bench: the reference run did not unpack the bundle" >&2; exit 1; }
# Each run downloads into a fresh directory, as a user's first download does; the reference
# writes no files at all.
hyperfine --style basic --warmup 1 --runs "$RUNS" --export-json result.json --prepare 'rm -rf out' \
  -n tarrow "$tarrow download -s big -o out >/dev/null" \
  -n deno "deno run --allow-env --allow-read script.ts <bundle.framed >/dev/null"
# shellcheck disable=SC2016  # the program is JavaScript, for deno, not for this shell
deno eval '
  const r = JSON.parse(Deno.readTextFileSync("result.json")).results;
  const m = (n) => r.find((x) => x.command === n).median;
  console.log(`median tarrow ${m("tarrow").toFixed(3)} s, deno ${m("deno").toFixed(3)} s, ratio ${(m("tarrow") / m("deno")).toFixed(3)} (goal <= 0.2)`);
'
if [ -x /usr/bin/time ]; then
  # The largest resident set among the process and its children (deno is the child of tarrow).
  t=$(/usr/bin/time -f %M "$tarrow" download -s big -o out 2>&1 >/dev/null | tail -1)
  d=$(/usr/bin/time -f %M deno run --allow-env --allow-read script.ts <bundle.framed 2>&1 >/dev/null | tail -1)
  echo "peak memory (largest process): tarrow download ${t} KiB, deno alone ${d} KiB"
fi
