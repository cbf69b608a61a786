// The instance's answer to a completion request, read within its cap.
#include <gtest/gtest.h>

#include <string>

#include "client/completion_names.h"
#include "encode.h"

namespace tarrow::client {
namespace {

// A list of one function whose JSON is exactly size bytes.
std::string listOfSize(size_t size) {
  const std::string head = R"([{"slug": "big", "name": ")";
  const std::string tail = R"("}])";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST(CompletionAnswer, DecodedAnswerUpToTheCap) {
  for (const bool gzip : {false, true}) {
    for (const size_t size : {kMaxCompletionAnswer, kMaxCompletionAnswer + 1}) {
      SCOPED_TRACE(std::to_string(size) + (gzip ? " gzip" : " plain"));
      const std::string json = listOfSize(size);
      auto names = DecodeCompletionAnswer(CompletionList::Functions,
                                          gzip ? std::optional<std::string>("gzip") : std::nullopt,
                                          gzip ? standin::GzipCompress(json) : json);
      if (size == kMaxCompletionAnswer) {
        ASSERT_TRUE(names.ok()) << names.error().text();
        ASSERT_EQ(names.value().size(), 1u);
        EXPECT_EQ(names.value()[0].name, "big");
      } else {
        EXPECT_FALSE(names.ok());
      }
    }
  }
}

}  // namespace
}  // namespace tarrow::client
