#!/usr/bin/env bash
# The portable build, tried as its users get it (./run static-test [ARCH]):
#  1. the whole end-to-end suite of build/ against the static program (the same tests with the
#     program's path switched); for aarch64 under qemu, less three tests that qemu itself defeats:
#     the two that run tarrow under a file and memory limit (the emulator's own needs do not fit
#     them), and the one that reads the process's command line (the kernel shows qemu's, which
#     the program cannot overwrite);
#  2. as root, an empty root that holds only the program and a private authority's certificate
#     where Fedora keeps its bundle (and /etc/hosts, for c-ares): an HTTPS round trip (deploy,
#     list, download, delete) against the stand-in behind a TLS front, by name and by address;
#     then the same root without the certificate, where HTTPS fails naming SSL_CERT_FILE.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
arch="${1:-x86_64}"
case "$arch" in
  x86_64) static="$ROOT/build-static"; emulator=() ;;
  aarch64) static="$ROOT/build-static-aarch64"; emulator=(/usr/bin/qemu-aarch64-static) ;;
  *) echo "static-test: no architecture named '$arch'" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-build}"
. "$ROOT/scripts/lib.sh"
JOBS="${JOBS:-$(nproc)}"
WORK="$(mktemp -d /tmp/tarrow-static.XXXXXX)"
front_pid=""
cleanup() {
  [ -z "$front_pid" ] || kill "$front_pid" 2>/dev/null || true
  cleanup_standins
  rm -rf "$WORK"
}
trap cleanup EXIT

for f in tarrow e2e_driver; do
  [ -x "$static/$f" ] || { echo "static-test: no $static/$f (./run static $arch)" >&2; exit 1; }
done
kind="$(file -b "$static/tarrow")"
case "$kind" in
  *"statically linked"*) ;;
  *) echo "static-test: $static/tarrow is not statically linked: $kind" >&2; exit 1 ;;
esac
echo "== $arch: $(stat -c %s "$static/tarrow") bytes, $kind"

# 1. The suite. Under qemu each program is started through a small launcher.
bin="$static/tarrow" driver="$static/e2e_driver" exclude=()
if [ ${#emulator[@]} -gt 0 ]; then
  mkdir "$WORK/launch"
  for f in tarrow e2e_driver; do
    printf '#!/bin/sh\nexec %s %s "$@"\n' "${emulator[*]}" "$static/$f" >"$WORK/launch/$f"
    chmod +x "$WORK/launch/$f"
  done
  bin="$WORK/launch/tarrow" driver="$WORK/launch/e2e_driver"
  exclude=(-E '^(HostileAnswerTest\.(ClaimedLengthIsNotReservedAhead|CausesSayWhatHappened)|KeyDestinationTest\.KeysHiddenFromTheProcessList)$')
fi
echo "== $arch: the end-to-end suite against the static program"
if ! TARROW_TEST_BIN="$bin" TARROW_TEST_DRIVER="$driver" ctest --test-dir "$BUILD" -L e2e \
  -j "$JOBS" --timeout 300 --output-on-failure "${exclude[@]}" >"$WORK/suite.log" 2>&1; then
  cat "$WORK/suite.log"
  exit 1
fi
grep -E '^[0-9]+% tests passed' "$WORK/suite.log"

# 2. The empty root.
if [ "$(id -u)" -ne 0 ]; then
  echo "static-test: the empty-root round trip needs root (chroot); skipped"
  exit 0
fi
echo "== $arch: an empty root, over HTTPS with a private authority"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
(
  cd "$WORK"
  openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 \
    -subj '/CN=tarrow static test authority' >/dev/null 2>&1
  openssl req "${ec[@]}" -keyout server.key -out server.csr -subj '/CN=localhost' >/dev/null 2>&1
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >ext
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
    -extfile ext -out server.pem >/dev/null 2>&1
)
start_standin empty-root --api-key static-key
backend="$PORT"
# A TLS front for the plain-HTTP stand-in, on a port the kernel picks.
front_port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
socat "OPENSSL-LISTEN:$front_port,bind=127.0.0.1,reuseaddr,fork,cert=$WORK/server.pem,key=$WORK/server.key,verify=0" \
  "TCP:127.0.0.1:$backend" 2>"$WORK/front.log" &
front_pid=$!
for _ in $(seq 1 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$front_port") 2>/dev/null && break
  sleep 0.05
done

jail="$WORK/root"
mkdir -p "$jail/bin" "$jail/etc/pki/tls/certs" "$jail/korvanta/functions/hello/lib" "$jail/tmp"
cp "$static/tarrow" "$jail/bin/tarrow"
launch=(/bin/tarrow)
if [ ${#emulator[@]} -gt 0 ]; then
  cp "${emulator[0]}" "$jail/bin/emulator"
  launch=(/bin/emulator /bin/tarrow)
fi
cp "$WORK/ca.pem" "$jail/etc/pki/tls/certs/ca-bundle.crt"
printf '127.0.0.1 localhost\n' >"$jail/etc/hosts"
printf 'export default () => new Response("hello");\n' >"$jail/korvanta/functions/hello/index.ts"
printf 'export const x = 1;\n' >"$jail/korvanta/functions/hello/lib/x.ts"

# in_jail URL ARGS... -> the command's output and status. A root with no shell: chroot runs the
# program itself, in the root's top folder, which holds the function folders.
in_jail() {
  local url="$1"; shift
  local status=0
  env -i KORVANTA_API_KEY=static-key KORVANTA_API_URL="$url" "$chroot" "$jail" "${launch[@]}" \
    "$@" >"$WORK/out" 2>&1 || status=$?
  cat "$WORK/out"
  return $status
}
expect() {  # expect WANT-STATUS NEEDLE URL ARGS...
  local want="$1" needle="$2" status=0; shift 2
  in_jail "$@" >"$WORK/got" || status=$?
  if [ "$status" -ne "$want" ] || ! grep -qF -- "$needle" "$WORK/got"; then
    echo "static-test: tarrow ${*:2} exited $status (wanted $want), output:" >&2
    cat "$WORK/got" >&2
    exit 1
  fi
  echo "   ok: tarrow ${*:2} -> $needle"
}
chroot="$(command -v chroot)"
by_name="https://localhost:$front_port"
by_address="https://127.0.0.1:$front_port"
expect 0 "tarrow version" "$by_name" version
expect 0 "✅ Deploy successful!" "$by_name" deploy hello
expect 0 "hello" "$by_address" list
expect 0 "✅ Successfully downloaded 2 file(s)" "$by_name" download -s hello -o out
for f in index.ts lib/x.ts; do
  # The stand-in bundles a deploy's files below /src, as instances do.
  cmp -s "$jail/korvanta/functions/hello/$f" "$jail/out/hello/src/$f" ||
    { echo "static-test: the downloaded $f differs from the deployed one" >&2; exit 1; }
done
echo "   ok: the downloaded files are the deployed ones"
expect 0 "✅" "$by_name" delete -s hello
rm "$jail/etc/pki/tls/certs/ca-bundle.crt"
expect 1 "SSL_CERT_FILE" "$by_name" list
echo "static-test: $arch passed"
