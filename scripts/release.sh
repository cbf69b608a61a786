#!/usr/bin/env bash
# The release (./run release), in build-dist/dist/:
#   tarrow-VERSION-linux-x86_64.tar.gz, tarrow-VERSION-linux-aarch64.tar.gz
#       each a folder of the same name holding the static executable, the manual pages
#       (man/man1), the completion files (completions/), README.md and copyright;
#   SHA256SUMS of the two;
#   tarrow-VERSION.tgz, tarrow-linux-x64-VERSION.tgz, tarrow-linux-arm64-VERSION.tgz
#       the npm packages: `tarrow`, whose command is the executable of the platform package
#       (@tarrow/linux-x64 or @tarrow/linux-arm64) that npm installs beside it.
# The archives are reproducible: sorted names, fixed owners, and every time the build date.
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"

"$ROOT/run" static x86_64
"$ROOT/run" static aarch64
# The pages and completion files come from the native build's command tree (the same for both).
cmake --build build-static --target tarrow_docs >/dev/null

version="$(sed -n 's/^project(tarrow VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
date="$(sed -n 's/^set(TARROW_BUILD_DATE "\([0-9-]*\)".*/\1/p' CMakeLists.txt)"
[ -n "$version" ] || { echo "release: no version in CMakeLists.txt" >&2; exit 1; }
epoch="$(date -u -d "${date:-1970-01-01}" +%s)"
out="$ROOT/build-dist"
dist="$out/dist"
rm -rf "$out"
mkdir -p "$dist"

tarball() {  # tarball ARCH STATIC-DIR
  local name="tarrow-$version-linux-$1"
  local stage="$out/stage/$name"
  mkdir -p "$stage/man/man1" "$stage/completions"
  install -m 0755 "$2/tarrow" "$stage/tarrow"
  install -m 0644 build-static/docs/man1/*.1 "$stage/man/man1/"
  install -m 0644 build-static/docs/completions/* "$stage/completions/"
  install -m 0644 README.md "$stage/README.md"
  install -m 0644 cmake/deb/copyright "$stage/copyright"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" \
    -C "$out/stage" -cf - "$name" | gzip -n -9 >"$dist/$name.tar.gz"
}
tarball x86_64 build-static
tarball aarch64 build-static-aarch64
(cd "$dist" && sha256sum -- *.tar.gz >SHA256SUMS)

# npm: the packages are staged with the version filled in, then packed.
npm_package() {  # npm_package SOURCE-DIR STAGE [CPU EXECUTABLE]
  local stage="$out/npm/$2"
  mkdir -p "$stage"
  cp -R "$1/." "$stage/"
  sed -i "s/@VERSION@/$version/g; s/@CPU@/${3:-}/g" "$stage/package.json"
  install -m 0644 README.md "$stage/README.md"
  if [ -n "${4:-}" ]; then
    mkdir -p "$stage/bin"
    install -m 0755 "$4" "$stage/bin/tarrow"
  fi
  # A private cache: packing leaves nothing in the user's.
  (cd "$stage" && npm pack --silent --cache "$out/npm-cache" --pack-destination "$dist" >/dev/null)
}
npm_package npm/tarrow tarrow
npm_package npm/platform linux-x64 x64 build-static/tarrow
npm_package npm/platform linux-arm64 arm64 build-static-aarch64/tarrow
rm -rf "$out/npm-cache"

(cd "$dist" && ls -l)
