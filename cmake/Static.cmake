# The portable build (TARROW_STATIC): one static executable that runs on any Linux of its
# architecture. libcurl comes from TARROW_CURL_PREFIX (scripts/build-curl.sh builds it from
# Debian's curl source), every other library from its static archive; the C and C++ runtimes
# are linked in too. Included before the libraries are looked up.
set(TARROW_CURL_PREFIX "" CACHE PATH "Where scripts/build-curl.sh installed the static libcurl")
if(NOT EXISTS "${TARROW_CURL_PREFIX}/lib/libcurl.a")
  message(FATAL_ERROR "TARROW_STATIC needs TARROW_CURL_PREFIX, the folder that "
                      "scripts/build-curl.sh prints (no lib/libcurl.a in '${TARROW_CURL_PREFIX}')")
endif()

# Archives only, ours first.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
set(OPENSSL_USE_STATIC_LIBS TRUE)
set(ZLIB_USE_STATIC_LIBS TRUE)
set(CURL_NO_CURL_CMAKE TRUE)
list(PREPEND CMAKE_PREFIX_PATH "${TARROW_CURL_PREFIX}")
set(CURL_INCLUDE_DIR "${TARROW_CURL_PREFIX}/include" CACHE PATH "" FORCE)
set(CURL_LIBRARY "${TARROW_CURL_PREFIX}/lib/libcurl.a" CACHE FILEPATH "" FORCE)
set(PKG_CONFIG_USE_CMAKE_PREFIX_PATH TRUE)

# What the archives need that their imported targets do not name, linked after everything else:
# c-ares (names) and nghttp2 (HTTP/2) for libcurl, Brotli's common part for its decoder.
function(tarrow_static_archive var name)
  find_library(${var} NAMES ${name} REQUIRED NO_CACHE)
  set(${var} "${${var}}" PARENT_SCOPE)
endfunction()
tarrow_static_archive(TARROW_CARES_LIBRARY cares)
tarrow_static_archive(TARROW_NGHTTP2_LIBRARY nghttp2)
tarrow_static_archive(TARROW_BROTLICOMMON_LIBRARY brotlicommon)
set(TARROW_STATIC_DEPS "${TARROW_CARES_LIBRARY}" "${TARROW_NGHTTP2_LIBRARY}"
    "${TARROW_BROTLICOMMON_LIBRARY}")

# The executables: everything linked in, symbols stripped.
set(TARROW_STATIC_LINK_OPTIONS -static -s)
