#!/usr/bin/env bash
# Installs what the project needs on a fresh Debian 12 machine: Debian packages, and the pinned
# Deno from the npm registry into ./node_modules. Safe to run again: it only installs what is
# missing.
#   scripts/setup.sh              everything (./run setup, test, bench, sanitize, fuzz)
#   scripts/setup.sh SET...       only these sets: build, demo, test, package, package-check,
#                                 static-x86_64, static-aarch64 (the portable builds)
set -euo pipefail
cd "$(dirname "$0")/.."

# The compiler and the libraries tarrow links.
build_set=(build-essential cmake ninja-build g++ pkg-config ca-certificates ccache
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev libssl-dev libutf8proc-dev)
# The stand-in (and the test framework that configuring it looks for).
standin_set=(libcpp-httplib-dev libgtest-dev libgmock-dev)
# The portable build's static libraries (libcurl itself is built from its Debian source, which
# dpkg-dev unpacks), and for the arm64 one the cross compiler, those libraries for arm64 through
# multiarch, and qemu to run what it builds.
static_libs=(libssl-dev libc-ares-dev libnghttp2-dev libbrotli-dev zlib1g-dev libutf8proc-dev)
# ./run static-test: the empty root's TLS front and certificates
static_test=(file openssl socat python3)
declare -A sets=(
  [build]="${build_set[*]}"
  [demo]="${build_set[*]} ${standin_set[*]}"
  # the suites, clang builds, the manual page checks, the private certificate authority that the
  # TLS test makes, the benchmarks' helpers, the completion tests' terminal and shells
  [test]="${build_set[*]} ${standin_set[*]} clang curl hyperfine groff-base mandoc man-db
          bash-completion openssl python3 tmux zsh fish shellcheck"
  # the package's Depends (dpkg-shlibdeps)
  [package]="${build_set[*]} dpkg-dev"
  # the installed package's checks
  [package-check]="lintian man-db bash-completion"
  # ./run lint (shellcheck also checks the bash completion script)
  [lint]="clang-format clang-tidy shellcheck"
  [static-x86_64]="${build_set[*]} ${static_libs[*]} dpkg-dev ${static_test[*]}"
  [static-aarch64]="${build_set[*]} dpkg-dev crossbuild-essential-arm64 qemu-user-static
                    ${static_libs[*]/%/:arm64} ${static_test[*]}"
)
wanted=("$@")
[ ${#wanted[@]} -gt 0 ] || wanted=(test lint package package-check)
packages=()
deno=0
for set in "${wanted[@]}"; do
  [ -n "${sets[$set]+x}" ] || { echo "setup: no set named '$set'" >&2; exit 2; }
  IFS=$' \t\n' read -r -d '' -a more <<<"${sets[$set]}" || true
  packages+=("${more[@]}")
  # Deno unpacks bundles in the demo and the tests.
  if [ "$set" = demo ] || [ "$set" = test ]; then deno=1; fi
done
# Node.js and npm only fetch Deno; a machine may already carry its own build of them (whose
# nodejs package conflicts with Debian's npm), so they are installed only when missing.
if [ $deno -eq 1 ] && ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi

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
  echo "setup: installing ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Deno, pinned in package.json and package-lock.json.
[ $deno -eq 1 ] || exit 0
if [ ! -x node_modules/.bin/deno ] || ! node_modules/.bin/deno --version >/dev/null 2>&1; then
  echo "setup: installing deno from the npm registry"
  npm ci --no-audit --no-fund --loglevel=error
fi
