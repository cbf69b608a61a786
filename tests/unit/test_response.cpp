// Showing an instance's answer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "cmd/response.h"

namespace tarrow::cmd {
namespace {

// A body that parses whole as JSON starts on its own line, indented by two spaces with keys
// sorted, so {"b":1,"a":[]} lists "a" first. Anything else, such as {"a":1} with text after it,
// follows the label unchanged. Numbers are rewritten too: 3.0 becomes 3 and -0e1 becomes -0, while
// the string "-0" keeps its quotes.
TEST(PrintResponse, JSONReindentedOtherwiseRaw) {
  struct Case {
    int status;
    std::string body, want;
  } cases[] = {
      {200, R"({"b":1,"a":[]})",
       "Response status code: 200\nResponse content:\n{\n  \"a\": [],\n  \"b\": 1\n}\n"},
      {404, "not found", "Response status code: 404\nResponse content: not found\n"},
      {204, "", "Response status code: 204\nResponse content: \n"},
      {500, "{\"a\":1} trailing",
       "Response status code: 500\nResponse content: {\"a\":1} trailing\n"},
      {200, " 3.0 ", "Response status code: 200\nResponse content:\n3\n"},
      {200, R"([-0,-0.0,1e-0,"-0",0,-0e1])",
       "Response status code: 200\nResponse content:\n[\n  -0,\n  -0,\n  1,\n  \"-0\",\n  0,\n  "
       "-0\n]\n"},
  };
  for (const auto& c : cases) {
    // A fresh stream for each case, since want is the whole output, final newline included.
    std::ostringstream out;
    PrintResponse(c.status, c.body, out);
    EXPECT_EQ(out.str(), c.want) << c.body;
  }
}

// After a success status the line says the function may be deployed, and how the answer failed.
TEST(DeployFailureText, SaysWhatCameBeforeTheFailure) {
  // The error text stays the same throughout, so only the status and the undecoded flag can change
  // the wording.
  const auto failed = [](int answered, bool undecoded) {
    client::Triple t;
    t.result = Error("failed to read response: x", ErrorKind::HttpRead);
    t.answered = answered;
    t.undecoded = undecoded;
    return DeployFailureText(t, "the target");
  };
  EXPECT_EQ(failed(201, false),
            "failed to read response: x (the target answered 201 Created, then the answer broke "
            "off: the function may be deployed)");
  EXPECT_EQ(failed(200, true),
            "failed to read response: x (the target answered 200 OK, then sent a body that could "
            "not be decoded: the function may be deployed)");
  // 202 is a success status too, yet adds nothing to the error.
  EXPECT_EQ(failed(202, false), "failed to read response: x");
  EXPECT_EQ(failed(0, false), "failed to read response: x");
}

}  // namespace
}  // namespace tarrow::cmd
