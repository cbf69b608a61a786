// The built-in bundle reader against the real one: every bundle of the corpus, and every name in
// a large set of made-up specifiers, is read by both, the extraction script running the pinned
// reader in one Deno for all of them; wherever the built-in reader gives files, they must be the
// script's files, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/eszip_reader.h"
#include "bundle/extract.h"
#include "bundle/file_name.h"
#include "eszip.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;
using standin::EszipModule;
using standin::WriteEszip;

const fs::path kFixtures = fs::path(SOURCE_DIR) / "tests/fixtures/eszip";

// The verdict steers checkAll: "take" and "bytes" require files, "leave" requires none, and "any"
// requires neither but still has its files compared when there are some. Other words behave like
// "any", so the first part of a fixture's name must be spelt exactly.
struct Sample {
  std::string name;     // <verdict>.<case>, or where it was made
  std::string verdict;  // "take", "leave", "any" or "bytes" (taken where the real reader fails)
  std::string bytes;
};

// A file that cannot be opened comes back as an empty string, with no error raised here.
std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<Sample> fixtures(const std::string& folder) {
  std::vector<Sample> out;
  for (const auto& e : fs::directory_iterator(kFixtures / folder)) {
    const std::string file = e.path().filename().string();
    if (e.path().extension() != ".eszip") continue;
    // The verdict is the file name up to its first dot: "leave.case.eszip" gives "leave".
    out.push_back({folder + "/" + file, file.substr(0, file.find('.')), readFile(e.path())});
  }
  // Directory iteration has no fixed order; sorting keeps runs and their traces comparable.
  std::sort(out.begin(), out.end(),
            [](const Sample& a, const Sample& b) { return a.name < b.name; });
  return out;
}

// Bundles of the stand-in's writer: the bodies the end-to-end tests serve.
std::vector<Sample> standInBundles() {
  std::string allText;
  // Starts at 1, so NUL is left out: 127 one-byte characters, followed by UTF-8 sequences of two,
  // three and four bytes and a byte order mark that is not at the start.
  for (int c = 1; c < 0x80; ++c) allText += static_cast<char>(c);
  allText += "\xc3\xa9\xe2\x9c\x93\xf0\x9f\x98\x80\xef\xbb\xbf";
  std::string large;
  for (int i = 0; i < 20000; ++i)
    large += "export const v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  // A chain whose links come after their targets in the header, and one whose links come first.
  std::vector<EszipModule> chains = {{"/src/index.ts", "x"}};
  // /b0 points at /src/index.ts, /b1 at /b0 and so on, so /b2999 is 3000 redirects away from a
  // real module. For an entry marked true, the second field is the target instead of the source.
  for (int i = 0; i < 3000; ++i) {
    chains.push_back(
        {"/b" + std::to_string(i), i == 0 ? "/src/index.ts" : "/b" + std::to_string(i - 1), true});
  }
  // The mirror image: /f0 points at /f1, and /f2999 at /src/z.ts, which is added only after the
  // loop, so each target is still ahead when its link is read.
  for (int i = 0; i < 3000; ++i) {
    chains.push_back(
        {"/f" + std::to_string(i), i == 2999 ? "/src/z.ts" : "/f" + std::to_string(i + 1), true});
  }
  chains.push_back({"/src/z.ts", "z"});
  const std::vector<std::pair<std::string, std::vector<EszipModule>>> sets = {
      {"redirect-chains", chains},
      {"uploaded-files",
       {{"/src/index.ts", "import './lib/a.ts';\n"},
        {"/src/lib/a.ts", "export {};\n"},
        {"/_shared/cors.ts", "export const cors = {};\n"},
        {"/src/deno.json", "{}"}}},
      {"names",
       {{"/src/index.ts", "a"},
        {"file:///home/user/fn/my file.ts", "b"},
        {"file:///home/user/fn/a%20b.ts", "b2"},
        {"http://example.com/plain.ts", "c"},
        {"https://example.com/dep.ts", "skipped"},
        {"npm:left-pad@1.0.0", "skipped"},
        {"jsr:@std/path", "skipped"},
        {"static:asset.txt", "skipped"},
        {"vfs:/x.ts", "skipped"},
        {"---other-marker", "skipped"},
        {"lib/relative.ts", "r"},
        {"/src/ünïcödé ✓.ts", "u"}}},
      {"empty-and-redirect",
       {{"/src/empty.ts", ""}, {"/src/alias.ts", "/src/index.ts", true}, {"/src/index.ts", "x"}}},
      {"redirect-missing", {{"/src/gone.ts", "/src/missing.ts", true}, {"/src/index.ts", "x"}}},
      {"all-text", {{"/src/index.ts", allText}}},
      {"large", {{"/src/index.ts", large}, {"/src/copy.ts", large}}},
      {"nothing-kept", {{"npm:x@1.0.0", "y"}}},
      {"no-modules", {}},
  };
  std::vector<Sample> out;
  for (const auto& [name, modules] : sets) {
    // Each set is written once per marker, the empty string meaning none. The verdict is "any"
    // because only agreement matters here, not which of these bundles the reader accepts.
    for (const std::string marker : {"2", "", "1"}) {
      out.push_back({"stand-in/" + name + "-marker-" + (marker.empty() ? "none" : marker), "any",
                     WriteEszip(modules, marker)});
    }
  }
  out.push_back({"stand-in/for-files", "take",
                 standin::BundleForFiles({{"index.ts", "1"}, {"../_shared/x.ts", "2"}})});
  return out;
}

std::string describe(const std::vector<model::DownloadedFile>& files) {
  std::string s;
  for (const auto& f : files)
    s += "  " + f.Name + " (" + std::to_string(f.Content.size()) + " bytes)\n";
  return s;
}

// Reads each sample with the built-in reader and, where it gives files, through the script; the
// counts of what was taken, by verdict.
void checkAll(const std::vector<Sample>& samples, std::map<std::string, int>* taken = nullptr) {
  // One session serves the whole list; each accepted sample goes through Prepare, Write and Finish
  // in that order.
  bundle::ExtractionSession deno(utils::Environment::OfProcess());
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.name);
    const bundle::BuiltInReading built = bundle::ReadEszipExplained(s.bytes);
    if (s.verdict == "take" || s.verdict == "bytes") {
      EXPECT_TRUE(built.files) << "declined: " << built.declined;
    }
    if (s.verdict == "leave") {
      EXPECT_FALSE(built.files);
    }
    // The expectations above do not stop the loop, so this check must come before built.files is
    // dereferenced.
    if (!built.files) continue;
    // Counted before the comparison, so a sample that then disagrees is still in the total.
    if (taken) ++(*taken)[s.verdict];
    deno.Prepare();
    deno.Write(s.bytes);
    auto real = deno.Finish();
    if (s.verdict == "bytes") {
      // A Wasm module that is no text: the real reader fails on it, the built-in one keeps its
      // bytes.
      EXPECT_FALSE(real.ok());
      continue;
    }
    // A failed ASSERT leaves checkAll, and the remaining samples go unread. Equal sizes are needed
    // before the loop below may index both lists.
    ASSERT_TRUE(real.ok()) << real.error().text();
    ASSERT_EQ(real.value().size(), built.files->size()) << "real:\n"
                                                        << describe(real.value()) << "built-in:\n"
                                                        << describe(*built.files);
    // Files are matched by position, so the two readers must also agree on their order.
    for (size_t i = 0; i < real.value().size(); ++i) {
      EXPECT_EQ(real.value()[i].Name, (*built.files)[i].Name) << "file " << i;
      // Comparing inside EXPECT_TRUE keeps whole contents out of the failure message; the "large"
      // modules are over 500 kB each.
      EXPECT_TRUE(real.value()[i].Content == (*built.files)[i].Content)
          << "content of " << real.value()[i].Name;
    }
  }
}

TEST(BuiltInReader, AgreesWithTheRealReaderOnTheCorpus) {
  std::vector<Sample> all;
  for (const std::string folder : {"build", "hand"}) {
    auto some = fixtures(folder);
    // Without this an empty folder would let the test pass with nothing compared.
    ASSERT_FALSE(some.empty()) << folder;
    all.insert(all.end(), some.begin(), some.end());
  }
  for (Sample& s : standInBundles()) all.push_back(std::move(s));
  std::map<std::string, int> taken;
  checkAll(all, &taken);
  std::cout << all.size() << " bundles; taken by the built-in reader: " << taken["take"]
            << " expected, " << taken["any"] << " either way\n";
}

// Specifiers made of pieces that stress the URL rules, each read in a bundle of version 2 and in
// one without the marker; the built-in reader's names, where it gives any, must be the script's.
TEST(BuiltInReader, NamesAgreeWithTheRuntime) {
  const std::vector<std::string> heads = {"",
                                          "/",
                                          "file://",
                                          "file:///",
                                          "file:////",
                                          "http://",
                                          "http://h/",
                                          "file://h/",
                                          "x:",
                                          "HTTP://h/",
                                          "file://h.1/",
                                          "file://a:b/",
                                          "http://h:8080/",
                                          "http://h:/",
                                          "http://h:65536/",
                                          "http://127.0.0.1:48731/",
                                          "http://10.0.0.256/",
                                          "http://[::1]:28741/",
                                          "http://[1::2::3]/",
                                          "file://127.0.0.1/",
                                          "file://[::ffff:1:2]/",
                                          "data:",
                                          "data:text/javascript,",
                                          "file:///C:/",
                                          "file:///c|",
                                          "http://h/a?",
                                          "file:///a#"};
  const std::vector<std::string> pieces = {"a",       ".",
                                           "..",      "%2e",
                                           ".%2E",    "",
                                           " ",       "\xc3\xa9",
                                           "C:",      "c|",
                                           "x:y",     "h.1",
                                           "a%20b",   "^`{}|\"<>",
                                           "\x7f",    "~!$&'()*+,;=@",
                                           "xn--a",   "?q",
                                           "\\",      "#f",
                                           "?a/../b", "\xe2\x9c\x93?\\"};
  std::set<std::string> specifiers;
  for (const std::string& head : heads) {
    for (const std::string& a : pieces) {
      specifiers.insert(head + a);
      for (const std::string& b : pieces) {
        specifiers.insert(head + a + "/" + b);
        // The last part is a plain file, a step back over the piece before it, or nothing, which
        // leaves a trailing slash.
        for (const std::string& c : {std::string("a.ts"), std::string(".."), std::string("")}) {
          specifiers.insert(head + a + "/" + b + "/" + c);
        }
      }
    }
  }
  std::vector<Sample> samples;
  size_t certain = 0;
  for (const std::string marker : {"2", ""}) {
    std::vector<EszipModule> batch;
    // Turns the collected names into one sample and empties the batch. It runs at 400 names and
    // again after the loop for the rest, so 850 names give bundles of 400, 400 and 50; the empty
    // check avoids a bundle without modules.
    auto flush = [&] {
      if (batch.empty()) return;
      samples.push_back(
          {"names-" + std::to_string(samples.size()), "take", WriteEszip(batch, marker)});
      batch.clear();
    };
    for (const std::string& s : specifiers) {
      if (s.rfind("---", 0) == 0 || s.rfind("npm:", 0) == 0 || s.rfind("https:", 0) == 0) continue;
      const bool qualify = !marker.empty() && s.rfind("file://", 0) != 0;
      // The "take" verdict covers a whole batch, so only names that ScriptFileName can derive may
      // enter it.
      if (!bundle::ScriptFileName(qualify ? "file://" + s : s)) continue;
      ++certain;
      batch.push_back({s, "x"});
      if (batch.size() == 400) flush();
    }
    flush();
  }
  checkAll(samples);
  // Each specifier is tried once per marker, hence the doubled total.
  std::cout << certain << " of " << 2 * specifiers.size() << " names derived without Deno\n";
}

}  // namespace
}  // namespace tarrow::test
