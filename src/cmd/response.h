// Showing an instance's answer to the user, as deploy and delete do, and refusing a slug that
// cannot be sent to it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "utils/base/result.h"

namespace tarrow::cmd {

// Prints "Response status code: %d" and the body, re-indented when it is one JSON value.
void PrintResponse(int status, std::string_view body, std::ostream& out);

// When verdict (the slug rule's on slug) is a failure, prints "❌ Invalid function slug ...:
// reason" and returns true: the command stops before anything is sent.
bool RefuseSlug(std::string_view slug, const Status& verdict, std::ostream& out);

}  // namespace tarrow::cmd
