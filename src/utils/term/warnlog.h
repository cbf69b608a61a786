// The dated warning log: one line per message on the stream it is given (standard error in the
// tool), "2025/01/31 14:05:09 <message>" in local time, with no other prefix.
#pragma once

#include <ctime>
#include <ostream>
#include <string>
#include <string_view>

namespace tarrow::utils {

// "2025/01/31 14:05:09 " for the moment t, in local time.
std::string WarnStamp(std::time_t t);

// Writes the stamped message as one line on out.
void LogWarning(std::ostream& out, std::string_view message);

}  // namespace tarrow::utils
