#!/usr/bin/env bash
# The npm packages of ./run release, installed as users install them, offline (nothing is
# fetched: the registry is never asked) and with a private npm cache:
#  - globally into a temporary prefix: the command is the executable itself (no JavaScript
#    between the shell and tarrow); `tarrow version` and `tarrow list` against the stand-in,
#    through the command and through npx;
#  - the same with --ignore-scripts: the launcher runs the executable, passing its exit status
#    (a closed standard output's failure included);
#  - as a project's dependency, run through npx;
# and removed again, leaving no file behind. ./run npm-test.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
. "$ROOT/scripts/lib.sh"
dist="$ROOT/build-dist/dist"
version="$(sed -n 's/^project(tarrow VERSION \([0-9.]*\) .*/\1/p' "$ROOT/CMakeLists.txt")"
case "$(uname -m)" in
  x86_64) cpu=x64 ;;
  aarch64) cpu=arm64 ;;
  *) echo "npm-test: no package for $(uname -m)" >&2; exit 1 ;;
esac
main="$dist/tarrow-$version.tgz" platform="$dist/tarrow-linux-$cpu-$version.tgz"
for f in "$main" "$platform"; do
  [ -f "$f" ] || { echo "npm-test: no $f (./run release)" >&2; exit 1; }
done
WORK="$(mktemp -d /tmp/tarrow-npm.XXXXXX)"
trap 'cleanup_standins; rm -rf "$WORK"' EXIT
npm_opts=(--offline --cache "$WORK/cache" --no-audit --no-fund --loglevel=error)

start_standin npm --api-key npm-key
printf '[{"slug":"hello","name":"Hello","version":1}]' >"$WORK/seed.json"
curl -sf -X POST --data-binary @"$WORK/seed.json" -H 'Content-Type: application/json' \
  "http://127.0.0.1:$PORT/_standin/functions" >/dev/null
export KORVANTA_API_KEY=npm-key KORVANTA_API_URL="http://127.0.0.1:$PORT"
want_list="$(cd "$WORK" && "$ROOT/build-static/tarrow" list)"

check() {  # check WHAT COMMAND... -> version and list through COMMAND, as the static binary gives
  local what="$1"; shift
  local got
  got="$(cd "$WORK" && "$@" version)"
  [ "$got" = "$("$ROOT/build-static/tarrow" version)" ] ||
    { echo "npm-test: $what: version printed: $got" >&2; exit 1; }
  got="$(cd "$WORK" && "$@" list)"
  [ "$got" = "$want_list" ] || { echo "npm-test: $what: list printed: $got" >&2; exit 1; }
  echo "   ok: $what"
}
nothing_left() {  # nothing_left DIR: no file or link below DIR
  local left
  left="$(find "$1" ! -type d)"
  [ -z "$left" ] || { echo "npm-test: left behind in $1:" >&2; echo "$left" >&2; exit 1; }
}

echo "== npm: global install into a temporary prefix"
prefix="$WORK/global"
npm install -g --prefix "$prefix" "${npm_opts[@]}" "$platform" "$main" >/dev/null 2>&1
case "$(file -bL "$prefix/bin/tarrow")" in
  *ELF*) echo "   ok: the command is the executable itself" ;;
  *) echo "npm-test: the command is not the executable: $(file -bL "$prefix/bin/tarrow")" >&2; exit 1 ;;
esac
check "the installed command" "$prefix/bin/tarrow"
check "npx" env NPM_CONFIG_PREFIX="$prefix" npx "${npm_opts[@]}" tarrow
# The install script run again leaves the command as it was, and nothing beside it.
npm rebuild -g --prefix "$prefix" "${npm_opts[@]}" tarrow >/dev/null 2>&1
left="$(ls -A "$prefix/lib/node_modules/tarrow/bin")"
[ "$left" = tarrow ] || { echo "npm-test: after npm rebuild, bin/ holds: $left" >&2; exit 1; }
check "the command after npm rebuild" "$prefix/bin/tarrow"
npm uninstall -g --prefix "$prefix" "${npm_opts[@]}" tarrow "@tarrow/linux-$cpu" >/dev/null 2>&1
nothing_left "$prefix"
echo "   ok: removed, nothing left"

echo "== npm: global install with --ignore-scripts (the launcher)"
prefix="$WORK/no-scripts"
npm install -g --prefix "$prefix" "${npm_opts[@]}" --ignore-scripts "$platform" "$main" >/dev/null 2>&1
check "the launcher" "$prefix/bin/tarrow"
status=0
(cd "$WORK" && "$prefix/bin/tarrow" no-such-command) >/dev/null 2>&1 || status=$?
[ "$status" -eq 1 ] || { echo "npm-test: the launcher passed on status $status, not 1" >&2; exit 1; }
echo "   ok: the launcher passes the exit status on"
# Standard output closed: the lost output is reported, as the executable itself reports it.
status=0
(cd "$WORK" && "$prefix/bin/tarrow" list >&-) 2>/dev/null || status=$?
[ "$status" -eq 1 ] ||
  { echo "npm-test: the launcher with standard output closed exited $status, not 1" >&2; exit 1; }
echo "   ok: the launcher reports output lost to a closed standard output"
# A key given as a flag is not left on the launcher's command line while tarrow works.
hold='{"method":"GET","path":"/api/edge-api/v1/projects/default/functions"}'
curl -sf -X POST --data-binary "$hold" "http://127.0.0.1:$PORT/_standin/hold" >/dev/null
(cd "$WORK" && exec env -u KORVANTA_API_KEY "$prefix/bin/tarrow" list --key npm-key >/dev/null) &
launcher=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$PORT/_standin/requests" | grep -q '"waiting":true' && break
  sleep 0.05
done
shown="$(tr '\0' ' ' <"/proc/$launcher/cmdline")"
curl -sf -X POST --data-binary "$hold" "http://127.0.0.1:$PORT/_standin/release" >/dev/null
wait "$launcher"
case "$shown" in
  *npm-key*) echo "npm-test: the launcher's command line shows the key: $shown" >&2; exit 1 ;;
esac
echo "   ok: the launcher's command line shows no key"
npm uninstall -g --prefix "$prefix" "${npm_opts[@]}" tarrow "@tarrow/linux-$cpu" >/dev/null 2>&1
nothing_left "$prefix"
echo "   ok: removed, nothing left"

echo "== npm: a project's dependency, through npx"
project="$WORK/project"
mkdir -p "$project"
printf '{"name": "uses-tarrow", "private": true}\n' >"$project/package.json"
(cd "$project" && npm install "${npm_opts[@]}" "$platform" "$main" >/dev/null 2>&1)
check "npx in the project" env -C "$project" npx "${npm_opts[@]}" tarrow
(cd "$project" && npm uninstall "${npm_opts[@]}" tarrow "@tarrow/linux-$cpu" >/dev/null 2>&1)
# The project's own files and npm's records of its tree are not the packages'.
rm -f "$project/package.json" "$project/package-lock.json" "$project/node_modules/.package-lock.json"
nothing_left "$project"
echo "   ok: removed, nothing left"
echo "npm-test: passed"
