// Where the HTTP client finds the system's certificate authorities: the first bundle and the
// first folder that exist, in the distributions' order, whatever else lies around.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "client/ca_store.h"

namespace tarrow::client {
namespace {

namespace fs = std::filesystem;

// Lays out a throwaway root folder for each distribution, has FindCAStore search below it and
// compares the paths found, which carry the root in front. Bundle and folder are looked up
// separately, so one may be found without the other. The kind of entry counts too: a folder at a
// bundle's path is passed over, while a symbolic link is followed to its target.
TEST(CAStore, FirstBundleAndFolderInTheDistributionsOrder) {
  struct Case {
    const char* what;
    std::vector<std::string> files, dirs;
    std::string wantFile, wantDir;
  };
  const Case cases[] = {
      {"nothing: an empty root", {}, {}, "", ""},
      {"Debian",
       {"etc/ssl/certs/ca-certificates.crt"},
       {"etc/ssl/certs"},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"Fedora",
       {"etc/pki/tls/certs/ca-bundle.crt"},
       {"etc/pki/tls/certs"},
       "/etc/pki/tls/certs/ca-bundle.crt",
       "/etc/pki/tls/certs"},
      {"openSUSE", {"etc/ssl/ca-bundle.pem"}, {}, "/etc/ssl/ca-bundle.pem", ""},
      {"RHEL 7",
       {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
       {},
       "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
       ""},
      {"Alpine", {"etc/ssl/cert.pem"}, {"etc/ssl/certs"}, "/etc/ssl/cert.pem", "/etc/ssl/certs"},
      {"Debian's bundle wins over Alpine's",
       {"etc/ssl/cert.pem", "etc/ssl/certs/ca-certificates.crt"},
       {},
       "/etc/ssl/certs/ca-certificates.crt",
       "/etc/ssl/certs"},
      {"a folder where a bundle belongs is no bundle",
       {"etc/pki/tls/cacert.pem"},
       {"etc/ssl/certs/ca-certificates.crt"},
       "/etc/pki/tls/cacert.pem",
       "/etc/ssl/certs"},
  };
  for (const Case& c : cases) {
    char name[] = "/tmp/tarrow-ca-XXXXXX";
    // mkdtemp writes the final name over the X characters, so the template has to be a writable
    // array and new for each case.
    ASSERT_NE(::mkdtemp(name), nullptr);
    const fs::path root = name;
    for (const auto& d : c.dirs) fs::create_directories(root / d);
    for (const auto& f : c.files) {
      // Making a bundle's parents can also make a folder the search looks for: the case with both
      // Debian's and Alpine's bundles lists no folders, yet expects /etc/ssl/certs.
      fs::create_directories((root / f).parent_path());
      std::ofstream(root / f) << "-----BEGIN CERTIFICATE-----\n";
    }
    const CAStore got = FindCAStore(root.string());
    // An empty expectation stays empty; with the root put in front it would ask for the root
    // folder itself.
    EXPECT_EQ(got.file, c.wantFile.empty() ? "" : root.string() + c.wantFile) << c.what;
    EXPECT_EQ(got.dir, c.wantDir.empty() ? "" : root.string() + c.wantDir) << c.what;
    EXPECT_EQ(got.empty(), c.wantFile.empty() && c.wantDir.empty()) << c.what;
    fs::remove_all(root);
  }
}

TEST(CAStore, ALinkToTheBundleCounts) {
  char name[] = "/tmp/tarrow-ca-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const fs::path root = name;
  fs::create_directories(root / "etc/ssl/store");
  std::ofstream(root / "etc/ssl/store/bundle.pem") << "x";
  // The target is relative to the link's own folder, so it leads to etc/ssl/store/bundle.pem under
  // this root.
  fs::create_symlink("store/bundle.pem", root / "etc/ssl/cert.pem");
  fs::create_symlink("store/missing.pem", root / "etc/ssl/ca-bundle.pem");  // dangling: skipped
  EXPECT_EQ(FindCAStore(root.string()).file, root.string() + "/etc/ssl/cert.pem");
  fs::remove_all(root);
}

}  // namespace
}  // namespace tarrow::client
