#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "utils/base/text.h"
#include "utils/json/json.h"

namespace tarrow::utils {
namespace {

TEST(JSONString, Escapes) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/", "\"\x7f/\""},  // DEL and the slash stay as they are
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"h\xC3\xA9 \xF0\x9F\x93\x8B", "\"h\xC3\xA9 \xF0\x9F\x93\x8B\""},  // valid UTF-8 kept raw
      {"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u2028|\u2029")"},
      {"\xE2\x80\xA7", "\"\xE2\x80\xA7\""},  // the neighbour of U+2028 is not special
      // Invalid UTF-8: each bad byte becomes one replacement character.
      {"a\xFFz", R"("a\ufffdz")"},
      {"\xC3", R"("\ufffd")"},                      // truncated sequence
      {"\xF0\x9F\x98", R"("\ufffd\ufffd\ufffd")"},  // truncated four-byte sequence
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong slash
  };
  for (const auto& c : cases) {
    std::string got = "[";  // appended to what is already there
    AppendJSONString(got, c.in);
    EXPECT_EQ(got, "[" + c.want) << Quote(c.in);
  }
}

TEST(JSONNumber, ShortestFormWithExponentOnlyAtTheExtremes) {
  struct Case {
    double in;
    std::string want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {-42, "-42"},
      {0.1, "0.1"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {1e-6, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {1e-10, "1e-10"},
      {5e-324, "5e-324"},
      {123456789.125, "123456789.125"},
      {9007199254740993.0, "9007199254740992"},  // beyond 2^53 the double decides
      {0.30000000000000004, "0.30000000000000004"},
      {1.2345678901234567e19, "12345678901234567000"},  // zeros, not the double's exact digits
      {9.999999999999999e20, "999999999999999900000"},
      {-0.001234, "-0.001234"},
      {123.456, "123.456"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJSONNumber(out, c.in);
    EXPECT_EQ(out, c.want) << c.in;
  }
}

TEST(JSONWriter, PlacesSeparators) {
  JSONWriter w;
  w.BeginArray();
  w.BeginObject();
  w.Key("name");
  w.String("a<b");
  w.Key("value");
  w.Number(1e-7);
  w.Key("on");
  w.Bool(true);
  w.Key("none");
  w.Null();
  w.Key("list");
  w.BeginArray();
  w.EndArray();
  w.EndObject();
  w.BeginObject();
  w.EndObject();
  w.String("x");
  w.EndArray();
  EXPECT_EQ(w.str(),
            R"([{"name":"a\u003cb","value":1e-7,"on":true,"none":null,"list":[]},{},"x"])");
}

TEST(ParseJSON, AcceptsExactlyOneValue) {
  struct Case {
    std::string in;
    bool ok;
  } cases[] = {
      {" \t\r\n{\"a\": [1, 2.5, null, true]} \n", true},
      {"\"text\"", true},
      {"-0", true},
      {"null", true},
      {"", false},
      {"   ", false},
      {"{} {}", false},
      {"[1,]", false},
      {"{'a':1}", false},
      {"01", false},
      {"1e400", false},           // no double holds it
      {"\"a\x01\"", false},       // raw control character in a string
      {"\xEF\xBB\xBF{}", false},  // byte order mark
      {"[1] // note", false},
      {"NaN", false},
      {"\"\xFF\"", true},     // invalid UTF-8 inside a string reads as U+FFFD
      {"\"\\ud800\"", true},  // so does a lone surrogate escape
  };
  for (const auto& c : cases) EXPECT_EQ(ParseJSON(c.in).has_value(), c.ok) << Quote(c.in);
}

TEST(ParseJSON, NestingLimit) {
  auto nested = [](size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  EXPECT_TRUE(ParseJSON(nested(10000, '[', ']')).has_value());
  EXPECT_FALSE(ParseJSON(nested(10001, '[', ']')).has_value());
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(ParseJSON("\"" + std::string(20000, '[') + "\"").has_value());
  // Objects count too, and a hostile body far beyond the limit is refused without a crash.
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"a\":";
  objects += "1" + std::string(10001, '}');
  EXPECT_FALSE(ParseJSON(objects).has_value());
  EXPECT_FALSE(ParseJSON(std::string(5'000'000, '[')).has_value());
}

TEST(IndentJSON, SortedTwoSpaceLayout) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {R"({"b":1,"a":[]})", "{\n  \"a\": [],\n  \"b\": 1\n}"},
      {R"([])", "[]"},
      {R"({})", "{}"},
      {R"("x<y")", R"("x\u003cy")"},
      {R"(1.0)", "1"},
      {R"(12345678901234567890)", "12345678901234567000"},
      {R"(-5)", "-5"},
      {R"(0.0000001)", "1e-7"},
      {R"(1E21)", "1e+21"},
      {R"([1,{"z":null,"y":{}},[true,false]])",
       "[\n  1,\n  {\n    \"y\": {},\n    \"z\": null\n  },\n  [\n    true,\n    false\n  ]\n]"},
      // Byte order, not alphabetical: upper case before lower case, ASCII before non-ASCII.
      {R"({"é":1,"b":2,"B":3,"a":4})", "{\n  \"B\": 3,\n  \"a\": 4,\n  \"b\": 2,\n  \"é\": 1\n}"},
      // The last of repeated members wins.
      {R"({"a":1,"a":2})", "{\n  \"a\": 2\n}"},
      {"\"\xFF\\ud800\\ud83d\\ude00\"", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) {
    const auto v = ParseJSON(c.in);
    ASSERT_TRUE(v.has_value()) << c.in;
    EXPECT_EQ(IndentJSON(*v), c.want) << c.in;
  }
}

TEST(IndentJSON, DeepestAcceptedValue) {
  const auto v = ParseJSON(std::string(10000, '[') + std::string(10000, ']'));
  ASSERT_TRUE(v.has_value());
  const std::string out = IndentJSON(*v);
  // The innermost array sits alone on its line, indented by two spaces for each enclosing one.
  EXPECT_EQ(out.substr(0, 5), "[\n  [");
  EXPECT_NE(out.find("\n" + std::string(2 * 9999, ' ') + "[]\n"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 5), "  ]\n]");
}

}  // namespace
}  // namespace tarrow::utils
