// The pure pieces of the transfer: unpacked files made deployable, the entrypoint rule, and the
// slug list of a cloud project.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "client/management.h"
#include "cmd/transfer.h"

namespace tarrow {
namespace {

TEST(ToFileItems, OneLeadingSlashOffAndNothingElse) {
  const auto items = cmd::ToFileItems({{"/src/index.ts", "a"},
                                       {"//twice.ts", "b"},
                                       {"plain.ts", "c"},
                                       {"/../up.ts", "d"},
                                       {"./dot.ts", "e"},
                                       {"", ""}});
  std::vector<std::string> names;
  for (const auto& f : items) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"src/index.ts", "/twice.ts", "plain.ts", "../up.ts",
                                             "./dot.ts", ""}));
  EXPECT_EQ(items[0].Content, "a");
  EXPECT_EQ(items[3].Content, "d");
}

TEST(FindEntrypoint, FirstIndexTsByLastPathElement) {
  struct Case {
    std::vector<std::string> names;  // as FileItem names, after ToFileItems
    std::optional<std::string> want;
  } cases[] = {
      {{"index.ts"}, "index.ts"},
      {{"util.ts", "src/index.ts"}, "src/index.ts"},
      {{"a/index.ts", "b/index.ts", "index.ts"}, "a/index.ts"},
      // A name that kept one "/" of two loses it here.
      {{"/abs/index.ts"}, "abs/index.ts"},
      {{"src/index.ts/"}, "src/index.ts/"},
      {{"Index.ts", "index.tsx", "index.js", "myindex.ts", "index.ts.bak"}, std::nullopt},
      {{"index.ts/x"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<model::FileItem> files;
    for (const auto& n : c.names) files.push_back({n, ""});
    EXPECT_EQ(cmd::FindEntrypoint(files), c.want) << ::testing::PrintToString(c.names);
  }
}

TEST(DecodeProjectSlugs, OnlyTheSlugIsRead) {
  const auto r = client::DecodeProjectSlugs(R"([
    {"slug":"a","id":1,"version":"x","nested":{"slug":5,"deep":[{"slug":[]}]},"arr":[1,[2]]},
    {"Slug":"b"},{"SLUG":"c","slug":"d"},{},null,{"slug":null},{"slug":"../x"}])");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), (std::vector<std::string>{"a", "b", "d", "", "", "", "../x"}));

  for (const char* empty : {"[]", "null", " \n[ ]\t"}) {
    const auto e = client::DecodeProjectSlugs(empty);
    ASSERT_TRUE(e.ok()) << empty << ": " << e.error().text();
    EXPECT_TRUE(e.value().empty()) << empty;
  }
}

TEST(DecodeProjectSlugs, WhatFailsTheWholeList) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: any text
  } cases[] = {
      {R"([{"slug":"a"},{"slug":1}])",
       "cannot decode number into field \"slug\" of type string (function #2)"},
      {R"([{"slug":true}])", "cannot decode bool into field \"slug\" of type string (function #1)"},
      {R"([{"slug":["a"]}])",
       "cannot decode array into field \"slug\" of type string (function #1)"},
      {R"([{"slug":{}}])", "cannot decode object into field \"slug\" of type string (function #1)"},
      {R"({"slug":"a"})", "cannot decode object into a list of functions"},
      {R"("a")", "cannot decode string into a list of functions"},
      {R"([{"slug":"a"},"b"])", "cannot decode string into function #2"},
      {R"([[]])", "cannot decode array into function #1"},
      {"", nullptr},
      {"[", nullptr},
      {"[] []", nullptr},
      {"<html>", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = client::DecodeProjectSlugs(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().text(), c.error) << c.body;
    }
    EXPECT_FALSE(r.error().text().empty()) << c.body;
  }
}

TEST(ManagementURLs, SlugEscapedBaseAndRefAsGiven) {
  EXPECT_EQ(client::ManagementListURL("https://api.example.com", "ref"),
            "https://api.example.com/v1/projects/ref/functions");
  EXPECT_EQ(client::ManagementBodyURL("https://api.example.com", "ref", "hello-world_1.x~"),
            "https://api.example.com/v1/projects/ref/functions/hello-world_1.x~/body");
  EXPECT_EQ(client::ManagementBodyURL("http://h", "ref", "../a?b#c/d e"),
            "http://h/v1/projects/ref/functions/..%2Fa%3Fb%23c%2Fd%20e/body");
}

}  // namespace
}  // namespace tarrow
