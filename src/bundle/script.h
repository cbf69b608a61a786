// The extraction script: a TypeScript program run by `deno` that reads an ESZIP bundle on standard
// input and prints the bundle's source modules as JSON.
#pragma once

#include <string_view>

namespace tarrow::bundle {

// Written out byte for byte to a temporary .ts file on every extraction. It imports the bundle
// reader pinned to one exact version, so what runs is what was tested.
extern const std::string_view kExtractionScript;

}  // namespace tarrow::bundle
