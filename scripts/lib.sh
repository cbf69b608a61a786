# shellcheck shell=bash
# Shell helpers shared by the demo and the benchmarks. Source it once ROOT (the project's folder)
# is set: it names the build (BUILD from BUILD_DIR, default build/; TARROW and STANDIN in it) and
# puts the project's Deno first on PATH. Set WORK (a scratch directory) before starting a
# stand-in; call cleanup_standins on exit.

BUILD="$ROOT/${BUILD_DIR:-build}"
# shellcheck disable=SC2034  # read by the scripts that source this file
TARROW="$BUILD/tarrow"
STANDIN="$BUILD/standin"
export PATH="$ROOT/node_modules/.bin:$PATH"

standin_pids=()

# start_standin NAME [stand-in args...] -> sets PORT; the log goes to $WORK/NAME.log
start_standin() {
  local name="$1"; shift
  local log="$WORK/$name.log"
  "$STANDIN" "$@" >"$log" 2>&1 &
  standin_pids+=($!)
  for _ in $(seq 1 200); do
    PORT=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$log")
    [ -n "$PORT" ] && return 0
    sleep 0.05
  done
  echo "the stand-in $name did not start:" >&2
  cat "$log" >&2
  return 1
}

cleanup_standins() {
  local p
  for p in "${standin_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# medians ROUNDS COMMAND... -> one line per COMMAND (a string, run without a shell, split at
# spaces) with its median wall time in seconds. Each round runs every command 10 times in one
# hyperfine call, so a slow phase of the machine falls on all of them alike; the result is the
# median of the rounds' medians.
medians() {
  local rounds="$1"; shift
  local csv="$WORK/hyperfine.$$.csv" all="$WORK/medians.$$" round
  : >"$all"
  for ((round = 0; round < rounds; round++)); do
    hyperfine -N --style none --warmup 2 --runs 10 --export-csv "$csv" "$@" >/dev/null 2>&1 ||
      { echo "hyperfine failed for: $*" >&2; return 1; }
    awk -F, 'NR > 1 { print NR - 1, $4 }' "$csv" >>"$all"
  done
  local i
  for ((i = 1; i <= $#; i++)); do
    awk -v i="$i" '$1 == i { print $2 }' "$all" | sort -g |
      awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
  done
}

# report NAME MEASURED REFERENCE LIMIT -> prints the two times and their ratio; returns 1 when the
# ratio exceeds LIMIT.
report() {
  awk -v name="$1" -v m="$2" -v r="$3" -v limit="$4" 'BEGIN {
    ratio = m / r
    verdict = ratio <= limit ? "ok" : "TOO SLOW"
    printf "%-40s %9.2f ms vs %9.2f ms  ratio %.2f (limit %.2f) %s\n", name, m * 1000, r * 1000, ratio, limit, verdict
    exit ratio <= limit ? 0 : 1
  }'
}

# bench_list TARROW LIMIT NAME: a stand-in listing 1,000 functions; `TARROW list` timed against
# curl fetching the same list, reported as NAME against LIMIT (1 when over it). Runs in $WORK,
# where no .env lies, with the settings in the environment (curl ignores them).
bench_list() {
  local tarrow="$1" limit="$2" name="$3"
  start_standin list --api-key bench-key
  local url="http://127.0.0.1:$PORT" seed="$WORK/functions.json"
  awk 'BEGIN {
    printf "["
    for (i = 0; i < 1000; i++) {
      printf "%s{\"id\":\"id-%04d\",\"slug\":\"fn-%04d\",\"name\":\"Function %d\",\"version\":%d,\"created_at\":1700000000000,\"updated_at\":1700000360000,\"entrypoint_path\":\"index.ts\"}", (i ? "," : ""), i, i, i, i % 7 + 1
    }
    printf "]"
  }' >"$seed"
  curl -sf -X POST --data-binary @"$seed" -H 'Content-Type: application/json' \
    "$url/_standin/functions" >/dev/null
  local times
  mapfile -t times < <(cd "$WORK" && KORVANTA_API_KEY=bench-key KORVANTA_API_URL="$url" \
    medians "${ROUNDS:-7}" "$tarrow list" \
    "curl -s -o /dev/null -H apiKey:bench-key $url/api/edge-api/v1/projects/default/functions")
  report "$name" "${times[0]}" "${times[1]}" "$limit"
}
