#!/usr/bin/env bash
# `cmake --install` of a build folder into a prefix whose path holds spaces: the program, a page
# per command and the three completion files land in their standard places and nothing else
# does; the installed program runs and man finds its pages; a second install puts back a file
# changed since the first.
#   check-install.sh BUILD_DIR
set -euo pipefail
build="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/with space/usr local"

cmake --install "$build" --prefix "$prefix" >/dev/null

want="$(
  printf '%s\n' bin/tarrow share/bash-completion/completions/tarrow \
    share/zsh/vendor-completions/_tarrow share/fish/vendor_completions.d/tarrow.fish
  for page in "$build"/docs/man1/*.1; do echo "share/man/man1/${page##*/}"; done
)"
got="$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)"
if [ "$got" != "$(sort <<<"$want")" ]; then
  echo "installed files differ from the expected ones:"
  diff <(sort <<<"$want") <(echo "$got") || true
  exit 1
fi

# Read whole before matching: grep -q leaving early would fail the write (and, with pipefail, this).
grep -q '^tarrow version ' <<<"$("$prefix/bin/tarrow" version)" || {
  echo "the installed tarrow does not run"; exit 1; }
found="$(MANPATH="$prefix/share/man" man -w tarrow-deploy)"
[ "$found" = "$prefix/share/man/man1/tarrow-deploy.1" ] || {
  echo "man -w tarrow-deploy found '$found'"; exit 1; }

echo "changed" >"$prefix/share/man/man1/tarrow-deploy.1"
cmake --install "$build" --prefix "$prefix" >/dev/null
cmp "$build/docs/man1/tarrow-deploy.1" "$prefix/share/man/man1/tarrow-deploy.1"
echo "install into '$prefix': ok"
