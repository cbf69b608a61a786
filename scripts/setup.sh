#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine: Debian packages, and the pinned
# Deno from the npm registry into ./node_modules. Safe to run again: it only installs what is
# missing. What the installers print goes to a log, shown only when one of them fails.
#   scripts/setup.sh              everything (./run setup)
#   scripts/setup.sh SET...       only these sets: build, demo, test, sanitize, bench, fuzz, lint,
#                                 package, package-check, static-x86_64, static-aarch64 (the
#                                 portable builds)
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler and the libraries tarrow links.
build_set=(build-essential cmake ninja-build g++ pkg-config ca-certificates
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev libssl-dev libutf8proc-dev)
# The stand-in's server library.
standin_set=(libcpp-httplib-dev)
# The suites: the compiler cache that the everyday builds share (a first build has nothing to
# take from it), the test framework, the manual page checks (and man, which must find the pages
# of an install), the private certificate authority that the TLS test makes, the HTTP/2 front
# that the HTTP/2 tests put before the stand-in (nghttpx), the fake Deno's interpreter, the
# completion tests' terminal, shells and checker.
test_set=("${build_set[@]}" "${standin_set[@]}" ccache libgtest-dev libgmock-dev groff-base
  mandoc man-db openssl nghttp2-proxy python3 tmux zsh fish shellcheck)
# The portable build's static libraries (libcurl itself is built from its Debian source, which
# dpkg-dev unpacks), and for the arm64 one the cross compiler, those libraries for arm64 through
# multiarch, and qemu to run what it builds; ./run static-test also needs the empty root's TLS
# front and certificates.
static_libs=(libssl-dev libc-ares-dev libnghttp2-dev libbrotli-dev zlib1g-dev libutf8proc-dev)
static_test=(file openssl socat python3)
declare -A sets=(
  [build]="${build_set[*]}"
  # the round trip runs the tool and the stand-in only: no test framework, no Deno
  [demo]="${build_set[*]} ${standin_set[*]}"
  [test]="${test_set[*]}"
  # the clang builds: ASan and UBSan, ThreadSanitizer, warnings
  [sanitize]="${test_set[*]} clang"
  # the reference commands the benchmarks time the tool against
  [bench]="${test_set[*]} curl hyperfine"
  [fuzz]="${build_set[*]} ccache clang"
  # ./run lint (shellcheck also checks the bash completion script; clang-tidy reads a clang
  # configuration of the build)
  [lint]="${build_set[*]} clang clang-format clang-tidy shellcheck"
  # the package's Depends (dpkg-shlibdeps)
  [package]="${build_set[*]} dpkg-dev"
  # the installed package's checks
  [package-check]="lintian man-db bash-completion"
  [static-x86_64]="${build_set[*]} ${static_libs[*]} dpkg-dev ${static_test[*]}"
  [static-aarch64]="${build_set[*]} dpkg-dev crossbuild-essential-arm64 qemu-user-static
                    ${static_libs[*]/%/:arm64} ${static_test[*]}"
)
# The sets whose commands run Deno: the suites unpack bundles with it, lint checks the extraction
# script with it, and the differential fuzz target reads bundles through it.
declare -A with_deno=([test]=1 [sanitize]=1 [bench]=1 [fuzz]=1 [lint]=1)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(sanitize bench lint package package-check)
packages=()
deno=0
for set in "${wanted[@]}"; do
  [ -n "${sets[$set]+x}" ] || { echo "setup: no set named '$set'" >&2; exit 2; }
  IFS=$' \t\n' read -r -d '' -a more <<<"${sets[$set]}" || true
  packages+=("${more[@]}")
  [ -z "${with_deno[$set]+x}" ] || deno=1
done
# Node.js and npm only fetch Deno; a machine may already carry its own build of them (whose
# nodejs package conflicts with Debian's npm), so they are installed only when missing.
if [ $deno -eq 1 ] && ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

log="$(mktemp "${TMPDIR:-/tmp}/tarrow-setup.XXXXXX")"
trap 'rm -f "$log"' EXIT
# quietly WHAT COMMAND...: one line that tells what runs; its output only when it fails.
quietly() {
  local what="$1"; shift
  echo "setup: $what"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "setup: $what failed (the lines above end its output)" >&2
    exit 1
  fi
}

# Packages of another architecture come through multiarch, which dpkg must know of first.
for p in "${packages[@]}"; do
  [[ "$p" == *:* ]] || continue
  arch="${p##*:}"
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    as_root=()
    [ "$(id -u)" -eq 0 ] || as_root=(sudo)
    "${as_root[@]}" dpkg --add-architecture "$arch"
  fi
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  [[ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" == *"install ok installed"* ]] || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  apt_get=("${sudo_cmd[@]}" apt-get -q -y -o Dpkg::Use-Pty=0)
  install_missing() { "${apt_get[@]}" update && "${apt_get[@]}" install --no-install-recommends "${missing[@]}"; }
  # nghttp2-proxy's package starts an nghttpx service (on port 3000) as it installs, and fails
  # to install where that port is taken; the tests only need the program. Where no policy
  # forbids services to start, one that forbids nghttpx alone stands for the install.
  policy=/usr/sbin/policy-rc.d
  if [[ " ${missing[*]} " == *" nghttp2-proxy "* && ! -e "$policy" ]]; then
    "${sudo_cmd[@]}" tee "$policy" >/dev/null <<'POLICY'
#!/bin/sh
# Left by tarrow's setup for as long as it installs nghttp2-proxy: nghttpx is not started.
for a in "$@"; do [ "$a" = nghttpx ] && exit 101; done
exit 0
POLICY
    "${sudo_cmd[@]}" chmod 755 "$policy"
    trap 'rm -f "$log"; "${sudo_cmd[@]}" rm -f "$policy"' EXIT
  fi
  quietly "installing the Debian packages ${missing[*]}" install_missing
  if [[ " ${missing[*]} " == *" nghttp2-proxy "* ]] && [ -d /run/systemd/system ]; then
    "${sudo_cmd[@]}" systemctl disable --now nghttpx >/dev/null 2>&1 || true
  fi
fi

# Deno, pinned in package.json and package-lock.json.
[ $deno -eq 1 ] || exit 0
if [ ! -x node_modules/.bin/deno ] || ! node_modules/.bin/deno --version >/dev/null 2>&1; then
  quietly "installing deno from the npm registry" npm ci --no-audit --no-fund --loglevel=error
fi
