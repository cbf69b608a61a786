#!/usr/bin/env bash
# Builds the static libcurl of the portable build from Debian's own curl source package (the
# version the machine's libcurl4-openssl-dev comes from, with Debian's patches), with only what
# tarrow uses, and prints the folder it is installed in. The result is kept in a cache keyed by
# the source version, the target and this file's configure line, so a rebuild of tarrow does not
# rebuild curl.
#   scripts/build-curl.sh [TRIPLET]     TRIPLET: x86_64-linux-gnu (default) or aarch64-linux-gnu
# TARROW_DEPS_CACHE names the cache (default ~/.cache/tarrow). Everything but the last line of
# output (the folder) goes to standard error.
set -euo pipefail
triplet="${1:-x86_64-linux-gnu}"
cache="${TARROW_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tarrow}"

# What goes in, and why:
# - HTTP and HTTPS only: every other protocol is off, so no URL can make tarrow speak it.
# - OpenSSL for TLS (HTTPS proxies included), nghttp2 for HTTP/2, zlib for the gzip that
#   requests offer; Brotli bodies are decoded by tarrow itself, so curl needs no Brotli or zstd.
# - c-ares resolves names, reading /etc/hosts and /etc/resolv.conf itself: a static glibc would
#   need the distribution's NSS modules at run time for getaddrinfo.
# - No CA bundle or folder built in: tarrow finds the running system's store itself.
# - Nothing tarrow never asks for: cookies, alt-svc, HSTS, DoH, netrc, NTLM, TLS-SRP, Unix
#   sockets, the MIME and headers APIs, WebSockets, the curl tool's manual; and no LDAP, RTMP,
#   SSH, GSS-API, PSL or IDN libraries.
# - OpenSSL does not load the system's openssl.cnf: in a static program it would name another
#   distribution's providers and engines, which a static binary cannot load.
configure_args=(
  --disable-shared --enable-static --with-pic
  --disable-dependency-tracking --enable-symbol-hiding --disable-manual --disable-libcurl-option
  --enable-http --enable-proxy --enable-ipv6 --enable-ares --enable-http-auth
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp
  --disable-gopher --disable-mqtt --disable-websockets
  --disable-cookies --disable-alt-svc --disable-hsts --disable-doh --disable-netrc
  --disable-ntlm --disable-ntlm-wb --disable-tls-srp --disable-unix-sockets --disable-mime
  --disable-headers-api
  --disable-openssl-auto-load-config
  --with-openssl --with-nghttp2 --with-zlib
  --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-librtmp
  --without-libssh2 --without-libssh --without-wolfssh --without-gssapi --without-libgsasl
  --without-hyper --without-ngtcp2 --without-nghttp3 --without-quiche --without-msh3
  --without-ca-bundle --without-ca-path --without-ca-fallback
)

say() { printf '%s\n' "$*" >&2; }

# libtool splits an install folder at white space (curl's own build then fails in its install
# step, deep in a log): a home folder with a space in its name needs another cache.
case "$cache" in
  *[[:space:]]*)
    say "build-curl: the cache folder '$cache' has white space in its path, where curl's build" \
      "cannot install; name another in TARROW_DEPS_CACHE"
    exit 1
    ;;
esac

# A private apt configuration that knows the source packages of the archives apt already uses,
# so that the machine's own source lists stay as they are.
apt_dir="$cache/apt"
apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o Dir::Etc::SourceParts=/dev/null
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
write_sources() {
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  # Each deb entry of the machine's lists (one-line and deb822 forms) as a deb-src entry.
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f"
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          types = ""; uris = ""; suites = ""; comps = ""; signed = ""
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^Types:/) types = substr($i, 7)
            else if ($i ~ /^URIs:/) uris = substr($i, 6)
            else if ($i ~ /^Suites:/) suites = substr($i, 8)
            else if ($i ~ /^Components:/) comps = substr($i, 12)
            else if ($i ~ /^Signed-By:/) signed = substr($i, 11)
          }
          if (types !~ /(^| )deb( |$)/ || uris == "") next
          n = split(uris, u, " "); m = split(suites, s, " ")
          for (a = 1; a <= n; a++) for (b = 1; b <= m; b++) {
            key = signed; sub(/^ +/, "", key)
            opt = key != "" ? "[signed-by=" key "] " : ""
            print "deb-src " opt u[a] " " s[b] comps
          }
        }' "$f"
    done
  } | sort -u >"$apt_dir/sources.list"
  [ -s "$apt_dir/sources.list" ] || { say "build-curl: no deb entry in apt's lists"; exit 1; }
}

# The version to build: the one the machine's development package comes from, else the newest
# source the archives offer.
wanted="$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev 2>/dev/null || true)"

configure_hash="$(printf '%s\n' "${configure_args[@]}" | sha256sum | cut -c1-12)"
find_cached() {  # find_cached VERSION -> the cache folder if built
  local dir="$cache/curl-$1-$triplet-$configure_hash"
  [ -f "$dir/lib/libcurl.a" ] && [ -f "$dir/.complete" ] && printf '%s\n' "$dir"
}
if [ -n "$wanted" ] && find_cached "$wanted"; then exit 0; fi

# One build at a time per cache: two checkouts building at once would share the folder.
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ -n "$wanted" ] && find_cached "$wanted"; then exit 0; fi

write_sources
say "build-curl: reading the source lists"
apt-get "${apt_opts[@]}" -qq update >&2
version="$(apt-cache "${apt_opts[@]}" showsrc curl | awk '/^Version:/ { print $2 }' |
  { if [ -n "$wanted" ]; then grep -Fx -- "$wanted" || true; else cat; fi; } | head -n 1)"
if [ -z "$version" ]; then
  # The development package's own version has left the archive (a newer security update):
  # take the newest one there.
  version="$(apt-cache "${apt_opts[@]}" showsrc curl | awk '/^Version:/ { print $2 }' |
    sort -V | tail -n 1)"
fi
[ -n "$version" ] || { say "build-curl: no curl source package in the archives"; exit 1; }
if find_cached "$version"; then exit 0; fi

prefix="$cache/curl-$version-$triplet-$configure_hash"
work="$(mktemp -d "${TMPDIR:-/tmp}/tarrow-curl.XXXXXX")"
trap 'rm -rf "$work"' EXIT
say "build-curl: curl $version for $triplet"
(cd "$work" && apt-get "${apt_opts[@]}" -qq source "curl=$version" >"$work/source.log" 2>&1) ||
  { cat "$work/source.log" >&2; exit 1; }
src="$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
host=()
[ "$triplet" = "$(gcc -dumpmachine)" ] || host=(--host="$triplet" CC="$triplet-gcc")
rm -rf "$prefix"
(
  cd "$src"
  ./configure --prefix="$prefix" "${host[@]}" "${configure_args[@]}" \
    PKG_CONFIG="$(command -v "$triplet-pkg-config" || command -v pkg-config)" \
    CPPFLAGS="-I/usr/include/$triplet" LDFLAGS="-L/usr/lib/$triplet" CFLAGS="-O2" \
    >"$work/configure.log" 2>&1 || { tail -n 40 "$work/configure.log" >&2; exit 1; }
  make -j "${JOBS:-$(nproc)}" -C lib >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
  make -C lib install >/dev/null
  make -C include install >/dev/null
  make install-pkgconfigDATA >/dev/null
  cp "$work/configure.log" "$prefix/configure.log"
)
printf '%s\n' "${configure_args[@]}" >"$prefix/configure-args"
touch "$prefix/.complete"
printf '%s\n' "$prefix"
