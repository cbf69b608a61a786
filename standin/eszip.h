// A writer of ESZIP v2 bundles (ESZIP2.3, checksum none), for the bodies the stand-in serves and
// for the bundles the tests feed to the extraction.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct EszipModule {
  std::string specifier;  // e.g. "/src/index.ts", "file:///tmp/a%20b.ts", "npm:foo"
  std::string source;     // the module's source text; for a redirect, the target specifier
  bool redirect = false;  // a redirect entry: reading it reads the target (which may be missing)
};

// A bundle holding the modules in the order given. With versionMarker non-empty, the marker
// module "---KORVANTA-ESZIP-VERSION-ESZIP---" holding that text comes first.
std::string WriteEszip(const std::vector<EszipModule>& modules,
                       const std::string& versionMarker = "2");

// The bundle for uploaded files: marker "2", then one module per file named "/src/" + the file's
// name, cleaned as a path ("index.ts" -> "/src/index.ts", "../_shared/cors.ts" ->
// "/_shared/cors.ts"), so the relative imports between the files still hold after a round trip.
// A later file whose cleaned name repeats an earlier one replaces it, as a bundle keeps one
// source per specifier.
std::string BundleForFiles(const std::vector<std::pair<std::string, std::string>>& files);

// "/" + name cleaned as a path: "." segments and empty ones dropped, ".." taking the previous
// segment away and never climbing above the root.
std::string CleanRooted(const std::string& name);

}  // namespace standin
