#!/usr/bin/env bash
# The Debian package as a user meets it: installed with apt (which resolves its Depends the way a
# user's install does), checked where it landed rather than in the build folder, installed once
# more over itself, and removed, leaving nothing behind. Runs as root (CI) or through sudo.
#   scripts/check-package.sh path/to/tarrow_VERSION_ARCH.deb
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 PACKAGE.deb" >&2; exit 2; }
deb="$(realpath "$1")"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
# Under pipefail, a reader that stops early (head, grep -q) makes the writer's next write fail and
# so the whole pipeline, at random: every output below is read whole before it is matched.

fail() { echo "check-package: FAILED: $*" >&2; exit 1; }
say() { echo "check-package: $*"; }

# Debian's own checks of the package first: any error or warning fails (info and pedantic notes
# are shown, not counted).
command -v lintian >/dev/null 2>&1 || fail "lintian is not installed (./run setup package-check)"
lintian_out="$(lintian --fail-on error,warning --info "$deb" 2>&1)" || {
  echo "$lintian_out" >&2
  fail "lintian reports errors or warnings"
}
say "lintian: ${lintian_out:-no findings}"

version="$(dpkg-deb -f "$deb" Version)"
depends="$(dpkg-deb -f "$deb" Depends)"
say "$(basename "$deb"): version $version; Depends: $depends"
[ -n "$depends" ] || fail "the package declares no Depends"

# Slim images drop manual pages while unpacking (dpkg path-exclude rules); let ours through so
# that the page check below checks something.
apt_opts=(-y -qq)
if grep -qs '^path-exclude=/usr/share/man' /etc/dpkg/dpkg.cfg.d/*; then
  say "dpkg excludes /usr/share/man here; including tarrow's pages"
  apt_opts+=(-o 'DPkg::Options::=--path-include=/usr/share/man/man1/tarrow*')
fi
if grep -qs '^path-exclude=/usr/share/doc' /etc/dpkg/dpkg.cfg.d/*; then
  say "dpkg excludes /usr/share/doc here; including tarrow's"
  apt_opts+=(-o 'DPkg::Options::=--path-include=/usr/share/doc/tarrow/*')
fi

# Whatever happens below, the machine does not keep the package.
cleanup() {
  if [[ "$(dpkg-query -W -f='${Status}' tarrow 2>/dev/null)" == *"ok installed"* ]]; then
    "${sudo_cmd[@]}" apt-get remove -y -qq tarrow >/dev/null || true
  fi
}
trap cleanup EXIT

# apt's notes (debconf without apt-utils and the like) go to the log only on failure.
install() {
  local log
  log="$("${sudo_cmd[@]}" apt-get install "${apt_opts[@]}" "$@" 2>&1)" || {
    echo "$log" >&2
    fail "apt-get install $*"
  }
}
install "$deb"

# The installed program, found on PATH as a user would.
[ "$(command -v tarrow)" = /usr/bin/tarrow ] || fail "tarrow on PATH is '$(command -v tarrow)'"
first="$(tarrow version)" || fail "tarrow version failed"
first="${first%%$'\n'*}"
[[ $first == "tarrow version $version "* ]] || fail "tarrow version printed '$first'"
say "$first"

# man finds the page of a command, and it renders.
page="$(man -w tarrow-deploy)" || fail "man -w tarrow-deploy found no page"
[ "$page" = /usr/share/man/man1/tarrow-deploy.1.gz ] || fail "man -w tarrow-deploy gave '$page'"
rendered="$(MANWIDTH=80 man tarrow-deploy 2>/dev/null)" || fail "man tarrow-deploy failed"
grep -q 'tarrow-deploy - Deploy an Edge Function' <<<"$rendered" ||
  fail "man tarrow-deploy does not show its NAME line"
grep -q '^EXIT STATUS' <<<"$rendered" || fail "man tarrow-deploy has no EXIT STATUS section"
say "man page: $page"

# What policy asks beside the program: the copyright file and the changelog.
for f in /usr/share/doc/tarrow/copyright /usr/share/doc/tarrow/changelog.gz; do
  [ -f "$f" ] || fail "$f is missing"
done
changelog="$(zcat /usr/share/doc/tarrow/changelog.gz)" || fail "changelog.gz does not unpack"
[[ ${changelog%%$'\n'*} == "tarrow ($version) "* ]] ||
  fail "the changelog does not open with version $version"
say "doc: /usr/share/doc/tarrow/copyright, changelog.gz"

# A non-interactive bash with bash-completion loaded does what the first <TAB> after "tarrow"
# does: loads tarrow's installed completion file, then completes "tarrow dep".
owner="$(dpkg -S /usr/share/bash-completion/completions/tarrow)"
[[ $owner == tarrow:* ]] || fail "the bash completion file belongs to '$owner'"
# shellcheck disable=SC2016  # the script runs in the inner bash, which expands it
completed="$(env -i PATH=/usr/bin:/bin HOME=/nonexistent bash --norc --noprofile -c '
  source /usr/share/bash-completion/bash_completion
  complete -p tarrow >/dev/null 2>&1 && { echo "completion for tarrow was there before loading"; exit 1; }
  _completion_loader tarrow
  fn=$(complete -p tarrow | sed -n "s/.*-F \([^ ]*\).*/\1/p")
  [ -n "$fn" ] || { echo "no completion function for tarrow"; exit 1; }
  COMP_WORDS=(tarrow dep); COMP_CWORD=1; COMP_LINE="tarrow dep"; COMP_POINT=${#COMP_LINE}
  "$fn" tarrow dep tarrow
  printf "%s\n" "${COMPREPLY[@]}"
' 2>&1)" || fail "bash completion: $completed"
[ "$completed" = deploy ] || fail "tarrow dep<TAB> completed to '$completed'"
say "tarrow dep<TAB> completes to: $completed"

# A second install over the first puts back what was changed since.
echo changed | "${sudo_cmd[@]}" tee /usr/share/man/man1/tarrow-deploy.1.gz >/dev/null
# (dpkg --verify lists the files whose digest differs, and exits 0 either way.)
[ -n "$("${sudo_cmd[@]}" dpkg --verify tarrow)" ] || fail "dpkg --verify missed a changed file"
install --reinstall "$deb"
differ="$("${sudo_cmd[@]}" dpkg --verify tarrow)"
[ -z "$differ" ] || fail "files differ from the package after reinstalling: $differ"
say "reinstall replaced the changed file"

# Removal leaves nothing: every path the package listed is gone or belongs to another package.
mapfile -t listed < <(dpkg -L tarrow)
"${sudo_cmd[@]}" apt-get remove -y -qq tarrow >/dev/null
left=()
for path in "${listed[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  dpkg -S "$path" >/dev/null 2>&1 || left+=("$path")
done
[ ${#left[@]} -eq 0 ] || fail "left behind after removal: ${left[*]}"
stray="$(find /usr -name '*tarrow*' -print 2>/dev/null)" || true
[ -z "$stray" ] || fail "left under /usr after removal: $stray"
say "removed cleanly (${#listed[@]} paths listed, none left)"
