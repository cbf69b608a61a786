// Showing an instance's answer to the user, as deploy and delete do, and refusing a slug that
// cannot be sent to it.
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include "client/http.h"
#include "utils/base/result.h"

namespace tarrow::cmd {

// Prints "Response status code: %d" and the body, re-indented when it is one JSON value.
void PrintResponse(int status, std::string_view body, std::ostream& out);

// The text of a deploy whose exchange failed (response.result holds the error). When the answer
// broke off after a success status line (in its header block, its body, or by going silent), the
// function may well be on the instance already, which the user must know before deploying it
// again; the text then ends with that fact, naming `who` answered ("the instance", "the target").
// The deploy still counts as failed.
std::string DeployFailureText(const client::Triple& response, std::string_view who);

// When verdict (the slug rule's on slug) is a failure, prints "❌ Invalid function slug ...:
// reason" and returns true: the command stops before anything is sent.
bool RefuseSlug(std::string_view slug, const Status& verdict, std::ostream& out);

}  // namespace tarrow::cmd
