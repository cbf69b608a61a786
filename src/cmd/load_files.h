// Reading a function's directory for a deploy.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "model/model.h"
#include "utils/base/result.h"

namespace tarrow::cmd {

// Every .ts, .js and .json file below dir, in pre-order with names in ascending byte order,
// named relative to dir. Per-file problems are dated warning lines on warn. Links below dir are
// read as files (a link to a directory is not entered); dir itself may be a link to a directory.
// Anything that is not a regular file once opened (FIFO, socket, device) is a read warning. The
// files are opened and looked at, not read: each item names its file on disk (Disk), whose bytes
// the deploy reads as it sends them. A file of the kernel's pseudo file systems (/proc, /sys),
// whose size says nothing, is read here into Content instead, up to 16 MiB (a read warning
// beyond).
Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& warn);

}  // namespace tarrow::cmd
