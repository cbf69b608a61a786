// Reading what the extraction script prints.
#pragma once

#include <string_view>
#include <vector>

#include "model/model.h"
#include "utils/result.h"

namespace tarrow::bundle {

// One JSON array of {"name", "content"} objects (member names in any case, other members
// ignored), or null for no files. Errors say what did not fit ("expected an array of files, found
// a number", "expected a file object, found ...", "expected text for member "Name", found ...")
// or where the JSON is malformed.
Result<std::vector<model::DownloadedFile>> ReadExtractionOutput(std::string_view output);

}  // namespace tarrow::bundle
