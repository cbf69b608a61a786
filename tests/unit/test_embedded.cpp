// The texts the binary carries are the files in the tree, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "bundle/script.h"
#include "source_dir.h"

namespace tarrow {
namespace {

std::string readSource(const std::string& path) {
  std::ifstream in(tarrow::test::SourceDir() + "/" + path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Embedded, ExtractionScriptIsTheFile) {
  const std::string file = readSource("src/bundle/extract_script.ts");
  ASSERT_FALSE(file.empty());
  EXPECT_EQ(bundle::kExtractionScript, file);
  EXPECT_NE(bundle::kExtractionScript.find("npm:@deno/eszip@0.106.0"), std::string::npos);
}

}  // namespace
}  // namespace tarrow
