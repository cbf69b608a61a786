// Reading the extraction script's output.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "bundle/script_output.h"

namespace tarrow::bundle {
namespace {

// Runs ReadExtractionOutput on literal texts and checks the files it gives, in input order, or its
// refusal. Member names match whatever their letter case, unknown members are skipped, and null
// stands for no files, an empty file or an empty text, depending on where it appears. A wrong type
// at any level, or a second value after the array, refuses the whole output.
TEST(ReadExtractionOutput, AcceptedShapes) {
  struct Case {
    std::string output;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // The name with an embedded NUL is built with its length, 3, because the bare literal would end
  // after "a".
  const Case cases[] = {
      {"null\n", {}},
      {"[]\n", {}},
      {R"([{"name":"/a.ts","content":"x"},{"content":"y","name":"b.ts"}])"
       "\n",
       {{"/a.ts", "x"}, {"b.ts", "y"}}},
      {R"([{"NAME":"a","Content":"b","extra":{"deep":[1,{"name":"no"}]},"more":null}])",
       {{"a", "b"}}},
      {R"([null,{"name":null,"content":"c"}])", {{"", ""}, {"", "c"}}},
      {R"([{"name":"a\u0000b","content":"\u00e9\ud83d\ude00"}])", {{std::string("a\0b", 3), "é😀"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto got = ReadExtractionOutput(c.output);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got.value().size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(got.value()[i].Name, c.want[i].first);
      EXPECT_EQ(got.value()[i].Content, c.want[i].second);
    }
  }
}

TEST(ReadExtractionOutput, RefusedShapes) {
  for (const std::string output :
       {"", "not json", "{}", "\"x\"", "[1]", "[[]]", R"([{"name":1}])", R"([{"content":[]}])",
        R"([{"name":{}}])", "[] []", "[{\"name\":\"a\"}"}) {
    SCOPED_TRACE(output);
    auto got = ReadExtractionOutput(output);
    EXPECT_FALSE(got.ok());
  }
  EXPECT_EQ(ReadExtractionOutput("{}").error().text(),
            "expected an array of files, found an object");
  EXPECT_EQ(ReadExtractionOutput("[1]").error().text(), "expected a file object, found a number");
  // The message quotes the member as the input spells it, not in lower case.
  EXPECT_EQ(ReadExtractionOutput(R"([{"Name":true}])").error().text(),
            "expected text for member \"Name\", found a boolean");
}

}  // namespace
}  // namespace tarrow::bundle
