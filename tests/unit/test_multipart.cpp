// The deploy body, byte for byte: parts in order, header lines, escapes in names, the metadata
// JSON and the delimiters.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/deploy.h"
#include "utils/base/text.h"

namespace tarrow::client {
namespace {

using ::testing::MatchesRegex;

constexpr const char* kTypePrefix = "multipart/form-data; boundary=";

// The expected body with every "{B}" replaced by the boundary.
std::string withBoundary(std::string layout, const std::string& boundary) {
  // Searches from the start after each replacement, so the boundary itself must not contain "{B}";
  // one made of hex digits cannot.
  for (size_t at; (at = layout.find("{B}")) != std::string::npos;) layout.replace(at, 3, boundary);
  return layout;
}

// Takes everything after the prefix and does not check that the prefix is there. Layout therefore
// matches contentType against a pattern first.
std::string boundaryOf(const MultipartBody& body) {
  return body.contentType.substr(std::string(kTypePrefix).size());
}

// Compares whole bodies. The boundary changes with each call, so the expected text holds "{B}" in
// its place and is completed with the boundary read back from the result.
TEST(MultipartBody, Layout) {
  // Ends with the blank line after the metadata header, so what a case adds begins directly with
  // the JSON.
  const std::string head =
      "--{B}\r\n"
      "Content-Disposition: form-data; name=\"slug\"\r\n"
      "\r\n"
      "hello-world\r\n"
      "--{B}\r\n"
      "Content-Disposition: form-data; name=\"metadata\"\r\n"
      "\r\n";
  struct Case {
    const char* what;
    model::DeployMetadata metadata;
    std::vector<model::FileItem> files;
    std::string want;
  } cases[] = {
      {"no files: slug, metadata and the closing delimiter",
       {"index.ts", "hello-world", true},
       {},
       head + R"({"entrypoint_path":"index.ts","name":"hello-world","verify_jwt":true})"
              "\r\n--{B}--\r\n"},
      {"files in list order; a zero-byte file; no newline added to contents",
       {"index.ts", "hello-world", false},
       {{"index.ts", "export {};\n"},
        {"lib/db.ts", "no newline"},
        {"empty.ts", ""},
        {"../_shared/cors.ts", std::string("\r\n--\0\xFF", 6)}},
       head +
           R"({"entrypoint_path":"index.ts","name":"hello-world","verify_jwt":false})"
           "\r\n--{B}\r\n"
           "Content-Disposition: form-data; name=\"index.ts\"; filename=\"index.ts\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n"
           "export {};\n"
           "\r\n--{B}\r\n"
           "Content-Disposition: form-data; name=\"lib/db.ts\"; filename=\"lib/db.ts\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n"
           "no newline"
           "\r\n--{B}\r\n"
           "Content-Disposition: form-data; name=\"empty.ts\"; filename=\"empty.ts\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n"
           "\r\n--{B}\r\n"
           "Content-Disposition: form-data; name=\"../_shared/cors.ts\"; "
           "filename=\"../_shared/cors.ts\"\r\n"
           "Content-Type: application/octet-stream\r\n"
           "\r\n" +
           std::string("\r\n--\0\xFF", 6) + "\r\n--{B}--\r\n"},
      {"only backslash and double quote escaped in names; other bytes raw",
       {"a\"b\\c.ts", "hello-world", true},
       {{"a\"b\\c.ts", "q"}, {"\xC3\xA9 %20;x='y'.ts", "u"}},
       head + R"({"entrypoint_path":"a\"b\\c.ts","name":"hello-world","verify_jwt":true})"
              "\r\n--{B}\r\n"
              "Content-Disposition: form-data; name=\"a\\\"b\\\\c.ts\"; "
              "filename=\"a\\\"b\\\\c.ts\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
              "q"
              "\r\n--{B}\r\n"
              "Content-Disposition: form-data; name=\"\xC3\xA9 %20;x='y'.ts\"; filename=\"\xC3\xA9 "
              "%20;x='y'.ts\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
              "u"
              "\r\n--{B}--\r\n"},
      {"metadata escapes: < > & U+2028 U+2029, invalid UTF-8 replaced",
       {"src/index.ts", "<b> & \xE2\x80\xA8\xE2\x80\xA9 \xFF\"\n", true},
       {},
       head +
           R"({"entrypoint_path":"src/index.ts","name":"\u003cb\u003e \u0026 \u2028\u2029 \ufffd\"\n","verify_jwt":true})"
           "\r\n--{B}--\r\n"},
      {"a line break in a file name cannot end its header line",
       {"index.ts", "hello-world", true},
       {{"a\r\nX-Injected: 1\n.ts", "z"}},
       head + R"({"entrypoint_path":"index.ts","name":"hello-world","verify_jwt":true})"
              "\r\n--{B}\r\n"
              "Content-Disposition: form-data; name=\"a%0D%0AX-Injected: 1%0A.ts\"; "
              "filename=\"a%0D%0AX-Injected: 1%0A.ts\"\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n"
              "z"
              "\r\n--{B}--\r\n"},
  };
  for (const auto& c : cases) {
    auto body = BuildMultipartBody("hello-world", c.metadata, c.files);
    // Fatal, because value() is used from here on and needs a successful result.
    ASSERT_TRUE(body.ok()) << c.what;
    // Fatal too, since boundaryOf cuts by length and would return nonsense for another content
    // type.
    ASSERT_THAT(body.value().contentType,
                MatchesRegex("multipart/form-data; boundary=[0-9a-f]{60}"))
        << c.what;
    // Compared as strings with their lengths, so the null byte in the content of one case does not
    // end the comparison.
    EXPECT_EQ(body.value().bytes, withBoundary(c.want, boundaryOf(body.value())))
        << c.what << "\n"
        << utils::Quote(body.value().bytes);
  }
}

// Same arguments twice: the boundary must differ between calls and nothing else may.
TEST(MultipartBody, EveryBodyHasItsOwnBoundary) {
  const std::vector<model::FileItem> files = {{"index.ts", "x"}};
  auto a = BuildMultipartBody("s", {"index.ts", "s", true}, files);
  auto b = BuildMultipartBody("s", {"index.ts", "s", true}, files);
  ASSERT_TRUE(a.ok() && b.ok());
  const std::string ba = boundaryOf(a.value()), bb = boundaryOf(b.value());
  EXPECT_NE(ba, bb);
  // Apart from the boundary the two are the same.
  std::string other = b.value().bytes;
  // Rewrites the second body with the first one's boundary. The loop ends once no bb is left,
  // which needs ba not to contain bb; two different strings of the same length meet that.
  for (size_t at; (at = other.find(bb)) != std::string::npos;) other.replace(at, bb.size(), ba);
  EXPECT_EQ(a.value().bytes, other);
}

}  // namespace
}  // namespace tarrow::client
