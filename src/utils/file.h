// Reading function directories and showing responses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "utils/io.h"
#include "utils/path.h"
#include "utils/result.h"

namespace tarrow::utils {

// ---- Response printing ----

// Prints "Response status code: %d" and the body, re-indented when it is one JSON value.
void PrintResponse(int status, std::string_view body, std::ostream& out);

// ---- Function directory loader ----

// Every .ts, .js and .json file below dir, in pre-order with names in ascending byte order,
// named relative to dir. Per-file problems are dated warning lines on warn. Links below dir are
// read as files (a link to a directory is not entered); dir itself may be a link to a directory.
// Anything that is not a regular file once opened (FIFO, socket, device) is a read warning.
Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& warn);

}  // namespace tarrow::utils
