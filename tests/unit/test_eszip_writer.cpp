// The stand-in's bundle writer, against the byte layout the reader was checked with.
#include <gtest/gtest.h>

#include "eszip.h"

namespace standin {
namespace {

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s += static_cast<char>(b);
  return s;
}

TEST(EszipWriter, TheWorkedMinimalBundle) {
  const std::string marker = "---KORVANTA-ESZIP-VERSION-ESZIP---";
  const std::string want =
      "ESZIP2.3" + Bytes({0, 0, 0, 4, 0, 0, 1, 0}) + Bytes({0, 0, 0, 0x5b}) +
      Bytes({0, 0, 0, 0x22}) + marker +
      Bytes({0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 3}) + Bytes({0, 0, 0, 0x0d}) +
      "/src/index.ts" + Bytes({0, 0, 0, 0, 1, 0, 0, 0, 0x0f, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
      Bytes({0, 0, 0, 0}) + Bytes({0, 0, 0, 0x10}) + "2console.log(1);" + Bytes({0, 0, 0, 0});
  EXPECT_EQ(WriteEszip({{"/src/index.ts", "console.log(1);"}}), want);
  EXPECT_EQ(want.size(), 139u);
}

TEST(EszipWriter, EmptySourcesRedirectsAndNoMarker) {
  // An empty source is stored as offset 0, length 0; a redirect names its target.
  const std::string got = WriteEszip({{"a", ""}, {"b", "xy"}, {"r", "b", true}}, "");
  const std::string want =
      "ESZIP2.3" + Bytes({0, 0, 0, 4, 0, 0, 1, 0}) + Bytes({0, 0, 0, 2 * 23 + 11}) +
      Bytes({0, 0, 0, 1}) + "a" + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
      Bytes({0, 0, 0, 1}) + "b" + Bytes({0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}) +
      Bytes({0, 0, 0, 1}) + "r" + Bytes({1, 0, 0, 0, 1}) + "b" + Bytes({0, 0, 0, 0}) +
      Bytes({0, 0, 0, 2}) + "xy" + Bytes({0, 0, 0, 0});
  EXPECT_EQ(got, want);
}

TEST(EszipWriter, UploadedNamesBecomeRootedSpecifiers) {
  const std::pair<std::string, std::string> cases[] = {
      {"index.ts", "/src/index.ts"},
      {"lib/a.ts", "/src/lib/a.ts"},
      {"../_shared/cors.ts", "/_shared/cors.ts"},
      {"../../../x.ts", "/x.ts"},
      {"./a//b.ts", "/src/a/b.ts"},
  };
  for (const auto& [name, specifier] : cases) {
    EXPECT_EQ(BundleForFiles({{name, "s"}}), WriteEszip({{specifier, "s"}})) << name;
  }
  // The same cleaned name twice keeps one module, with the later content.
  EXPECT_EQ(BundleForFiles({{"a.ts", "1"}, {"./a.ts", "2"}}), WriteEszip({{"/src/a.ts", "2"}}));
}

}  // namespace
}  // namespace standin
