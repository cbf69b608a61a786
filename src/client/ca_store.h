// The system's certificate authorities, wherever the running distribution keeps them. A static
// build carries no distribution's default, so the HTTP client looks for the store itself, the
// same way on every build.
#pragma once

#include <string>

namespace tarrow::client {

struct CAStore {
  std::string file;  // a bundle of PEM certificates; empty: none found
  std::string dir;   // a folder of hashed certificate files; empty: none found
  bool empty() const { return file.empty() && dir.empty(); }
};

// The first bundle file and the first folder that exist below root ("" for the real one), in the
// order the distributions are tried: Debian, Ubuntu, Arch and Gentoo; Fedora and RHEL 6;
// openSUSE; OpenELEC; CentOS and RHEL 7 and later; Alpine; then OpenSSL's own default, which is
// the build's (Debian's /usr/lib/ssl). SystemCAStore looks once per process, in the real root.
CAStore FindCAStore(const std::string& root);
const CAStore& SystemCAStore();

}  // namespace tarrow::client
