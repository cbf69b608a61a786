#!/usr/bin/env bash
# Installs everything the project needs on a fresh Debian 12 machine: the Debian packages for
# building and testing, and the pinned Deno from the npm registry into ./node_modules.
# Safe to run again: it only installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build g++ clang pkg-config
  libcurl4-openssl-dev nlohmann-json3-dev libbrotli-dev zlib1g-dev libssl-dev
  libgtest-dev libgmock-dev libcpp-httplib-dev
  curl hyperfine ca-certificates ccache
  # the Debian package's dependencies, the manual page checks, the installed-package check
  dpkg-dev groff-base mandoc man-db bash-completion
  # the private certificate authority the TLS test makes; the benchmarks' helpers
  openssl python3
  # ./run lint
  clang-format clang-tidy shellcheck
)
# Node.js and npm only fetch Deno; a machine may already carry its own build of them (whose
# nodejs package conflicts with Debian's npm), so they are installed only when missing.
command -v npm >/dev/null 2>&1 || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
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
if [ ! -x node_modules/.bin/deno ] || ! node_modules/.bin/deno --version >/dev/null 2>&1; then
  echo "setup: installing deno from the npm registry"
  npm ci --no-audit --no-fund --loglevel=error
fi
