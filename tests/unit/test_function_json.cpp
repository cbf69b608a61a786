#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "client/secrets.h"
#include "model/function_json.h"

namespace tarrow::model {
namespace {

TEST(DecodeFunctions, AllFieldsAndCaseInsensitiveNames) {
  const auto r = DecodeFunctions(R"([
    {"id":"f1","slug":"hello","name":"Hello","status":"ACTIVE","version":-2147483648,
     "created_at":-9223372036854775808,"updated_at":9223372036854775807,"verify_jwt":true,
     "import_map":false,"entrypoint_path":"index.ts","import_map_path":"deno.json",
     "ezbr_sha256":"abc","extra":{"nested":[1,{"x":[]}]},"more":[{"version":"x"}]},
    {"ID":"f2","SLUG":"Two","Version":2147483647,"VERIFY_JWT":false,"Import_Map":true,
     "unknown":null}
  ])");
  ASSERT_TRUE(r.ok()) << r.error().text();
  ASSERT_EQ(r.value().size(), 2u);
  const Function& a = r.value()[0];
  EXPECT_EQ(a.ID, "f1");
  EXPECT_EQ(a.Slug, "hello");
  EXPECT_EQ(a.Name, "Hello");
  EXPECT_EQ(a.Status, "ACTIVE");
  EXPECT_EQ(a.Version, INT32_MIN);
  EXPECT_EQ(a.CreatedAt, INT64_MIN);
  EXPECT_EQ(a.UpdatedAt, INT64_MAX);
  EXPECT_TRUE(a.VerifyJWT);
  EXPECT_FALSE(a.ImportMap);
  EXPECT_EQ(a.EntrypointPath, "index.ts");
  EXPECT_EQ(a.ImportMapPath, "deno.json");
  EXPECT_EQ(a.EzbrSha256, "abc");
  const Function& b = r.value()[1];
  EXPECT_EQ(b.ID, "f2");
  EXPECT_EQ(b.Slug, "Two");
  EXPECT_EQ(b.Version, INT32_MAX);
  EXPECT_TRUE(b.ImportMap);
  EXPECT_EQ(b.Name, "");
}

TEST(DecodeFunctions, NullsAndEmptyLists) {
  struct Case {
    std::string body;
    size_t count;
  } cases[] = {
      {"[]", 0}, {"null", 0}, {" \n null \n", 0}, {"[null]", 1}, {"[{},{}]", 2},
  };
  for (const auto& c : cases) {
    const auto r = DecodeFunctions(c.body);
    ASSERT_TRUE(r.ok()) << c.body << ": " << r.error().text();
    EXPECT_EQ(r.value().size(), c.count) << c.body;
  }
  // A null member leaves the field as it was; a later member of the same name still counts.
  const auto r = DecodeFunctions(R"([{"slug":"a","SLUG":null,"version":null,"verify_jwt":null}])");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value()[0].Slug, "a");
  EXPECT_EQ(r.value()[0].Version, 0);
  EXPECT_FALSE(r.value()[0].VerifyJWT);
  const auto later = DecodeFunctions(R"([{"slug":"a","Slug":"b"}])");
  ASSERT_TRUE(later.ok());
  EXPECT_EQ(later.value()[0].Slug, "b");
}

TEST(DecodeFunctions, MisfitsFailTheWholeList) {
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"id":"x"})", "cannot decode object into a list of functions"},
      {R"("text")", "cannot decode string into a list of functions"},
      {R"(3)", "cannot decode number into a list of functions"},
      {R"([{}, 7])", "cannot decode number into function #2"},
      {R"([[]])", "cannot decode array into function #1"},
      {R"([{"version":"3"}])",
       R"(cannot decode string into field "version" of type int32 (function #1))"},
      {R"([{"version":3.0}])",
       R"(cannot decode number 3.0 into field "version" of type int32 (function #1))"},
      {R"([{"version":3e0}])",
       R"(cannot decode number 3e0 into field "version" of type int32 (function #1))"},
      {R"([{"version":2147483648}])",
       R"(cannot decode number 2147483648 into field "version" of type int32 (function #1))"},
      {R"([{"version":-2147483649}])",
       R"(cannot decode number -2147483649 into field "version" of type int32 (function #1))"},
      {R"([{"created_at":9223372036854775808}])",
       R"(cannot decode number 9223372036854775808 into field "created_at" of type int64 (function #1))"},
      {R"([{"created_at":-9223372036854775809}])",
       R"(cannot decode number -9223372036854775809 into field "created_at" of type int64 (function #1))"},
      {R"([{},{"slug":1}])",
       R"(cannot decode number 1 into field "slug" of type string (function #2))"},
      {R"([{"verify_jwt":"true"}])",
       R"(cannot decode string into field "verify_jwt" of type bool (function #1))"},
      {R"([{"verify_jwt":1}])",
       R"(cannot decode number 1 into field "verify_jwt" of type bool (function #1))"},
      {R"([{"name":{}}])",
       R"(cannot decode object into field "name" of type string (function #1))"},
      {R"([{"name":["a"]}])",
       R"(cannot decode array into field "name" of type string (function #1))"},
      {R"([{"id":true}])", R"(cannot decode bool into field "id" of type string (function #1))"},
  };
  for (const auto& c : cases) {
    const auto r = DecodeFunctions(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error().text(), c.error) << c.body;
  }
}

TEST(DecodeFunctions, MalformedJSON) {
  // A syntax error anywhere wins over a value that does not fit before it.
  for (const std::string& body : std::vector<std::string>{
           "", "[", "[{}] []", "[{\"version\":\"x\"}", "[{\"version\":\"x\"}] x", "\xEF\xBB\xBF[]",
           std::string(10001, '[') + std::string(10001, ']')}) {
    const auto r = DecodeFunctions(body);
    ASSERT_FALSE(r.ok()) << body;
    EXPECT_EQ(r.error().text().find("cannot decode"), std::string::npos) << r.error().text();
  }
}

// One record at a time: the count before the first, each record once and in order, whichever
// reader takes the list (the general one for functions, the fast one first for secrets, falling
// back to the general one part-way through), and nothing at all from a list that fails, even far
// into it.
TEST(ForEachRecord, CountsFirstThenHandsOnEachOnce) {
  struct Case {
    const char* name;
    bool secrets;
    std::string body;
    std::string want;  // "count:" then the names in the order handed on, or the error
  } cases[] = {
      {"functions", false, R"([{"slug":"a","version":1},null,{"SLUG":"c"}])", "3:a,,c,"},
      {"secrets, fast", true, R"([{"name":"a"},{"name":"b"}])", "2:a,b,"},
      {"secrets, fast then general", true, R"([{"name":"a"},{"name":"b","value":null}])", "2:a,b,"},
      {"null", false, "null", "0:"},
      {"a misfit after good records", false, R"([{"slug":"a"},{"slug":1}])",
       "error: cannot decode number 1 into field \"slug\" of type string (function #2)"},
      {"a syntax error at the end", true, R"([{"name":"a"},{"name":"b"})",
       "error: parse error at line 1, column 27: syntax error while parsing array - unexpected "
       "end of input; expected ']'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string got;
    const auto counted = [&](size_t n) { got += std::to_string(n) + ":"; };
    const Status st =
        c.secrets ? client::ForEachSecret(c.body, counted,
                                          [&](model::SecretResponse&& s) { got += s.Name + ","; })
                  : ForEachFunction(c.body, counted, [&](Function&& f) { got += f.Slug + ","; });
    if (!st.ok()) got += "error: " + st.error().text();
    EXPECT_EQ(got, c.want);
  }
}

}  // namespace
}  // namespace tarrow::model
