// A writer of ESZIP v2 bundles (ESZIP2.3, checksum none), for the bodies the stand-in serves and
// for the bundles the tests feed to the extraction.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace standin {

struct EszipModule {
  std::string specifier;  // e.g. "/src/index.ts", "file:///tmp/a%20b.ts", "npm:foo"
  std::string source;     // the module's source text
};

// A bundle holding the modules in the order given. With versionMarker non-empty, the marker
// module "---KORVANTA-ESZIP-VERSION-ESZIP---" holding that text comes first.
std::string WriteEszip(const std::vector<EszipModule>& modules,
                       const std::string& versionMarker = "2");

// The bundle for uploaded files: marker "2", then one module per file named
// "/src/" + the file's name cleaned ("../_shared/cors.ts" -> "/src/_shared/cors.ts"), so the
// relative imports between the files still hold after a round trip.
std::string BundleForFiles(const std::vector<std::pair<std::string, std::string>>& files);

}  // namespace standin
