#!/usr/bin/env bash
# Runs a test program again as the unprivileged user nobody when the suite runs as root (as CI's
# does): permissions do not bind root, so the tests that check what an unreadable file or a
# locked folder does skip there, and run here. Not as root there is nothing to add, the suite
# itself ran them: exit 77, which ctest reports as skipped.
#   tests/unprivileged.sh SOURCE_DIR PROGRAM [ARGS...]
set -euo pipefail
source_dir="$1" program="$2"
shift 2
if [ "$(id -u)" -ne 0 ]; then
  echo "not root: the suite itself ran every test unprivileged"
  exit 77
fi
uid="$(id -u nobody)" gid="$(id -g nobody)"
as_nobody() { setpriv --reuid="$uid" --regid="$gid" --clear-groups -- "$@"; }
# The program is copied into a folder of its own, which nobody may enter and which is its working
# folder and home: the build folder may lie where nobody cannot reach (below /root, say).
work="$(mktemp -d "${TMPDIR:-/tmp}/tarrow-unprivileged.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp "$program" "$work/"
mkdir "$work/home"
chown "$uid:$gid" "$work/home"
chmod 755 "$work"
# So is the suppressions file that ThreadSanitizer's options name, which lies in the tree.
if [[ "${TSAN_OPTIONS:-}" =~ suppressions=([^:]*) ]]; then
  cp "${BASH_REMATCH[1]}" "$work/tsan.supp"
  export TSAN_OPTIONS="${TSAN_OPTIONS/suppressions=${BASH_REMATCH[1]}/suppressions=$work/tsan.supp}"
fi
if ! as_nobody test -r "$source_dir/CMakeLists.txt"; then
  # The tests that read the tree (the embedded texts, the bundle fixtures) read a copy instead.
  cp -R "$source_dir/src" "$source_dir/tests" "$work/"
  chmod -R a+rX "$work/src" "$work/tests"
  export TARROW_TEST_SOURCE_DIR="$work"
fi
cd "$work"
as_nobody env HOME="$work/home" TMPDIR=/tmp "./${program##*/}" "$@"
