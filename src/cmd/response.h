// Showing an instance's answer to the user, as deploy and delete do.
#pragma once

#include <ostream>
#include <string_view>

namespace tarrow::cmd {

// Prints "Response status code: %d" and the body, re-indented when it is one JSON value.
void PrintResponse(int status, std::string_view body, std::ostream& out);

}  // namespace tarrow::cmd
