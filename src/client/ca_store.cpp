#include "client/ca_store.h"

#include <openssl/x509.h>
#include <sys/stat.h>

namespace tarrow::client {
namespace {

// nullptr: OpenSSL's default, which FindCAStore asks for.
constexpr const char* kBundleFiles[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/cacert.pem",
    "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
    "/etc/ssl/cert.pem",
    nullptr,
};
constexpr const char* kFolders[] = {
    "/etc/ssl/certs",
    "/etc/pki/tls/certs",
    nullptr,
};

bool isA(const std::string& path, mode_t type) {
  struct stat st {};
  // stat, not lstat: /etc/ssl/cert.pem is a link into the store on several distributions.
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
}

template <size_t N>
std::string firstOf(const std::string& root, const char* const (&paths)[N], const char* fallback,
                    mode_t type) {
  for (const char* p : paths) {
    const char* path = p != nullptr ? p : fallback;
    if (path != nullptr && *path == '/' && isA(root + path, type)) return root + path;
  }
  return "";
}

}  // namespace

CAStore FindCAStore(const std::string& root) {
  return {firstOf(root, kBundleFiles, X509_get_default_cert_file(), S_IFREG),
          firstOf(root, kFolders, X509_get_default_cert_dir(), S_IFDIR)};
}

const CAStore& SystemCAStore() {
  static const CAStore kStore = FindCAStore("");
  return kStore;
}

}  // namespace tarrow::client
