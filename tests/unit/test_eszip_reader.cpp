// The built-in bundle reader on its own: the names it derives and the bundles it leaves to Deno.
// Its sameness with the real reader is shown end to end (BuiltInReader.*), against Deno.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bundle/eszip_reader.h"
#include "bundle/file_name.h"
#include "eszip.h"
#include "sanitizer.h"
#include "source_dir.h"
#include "unit/own_memory.h"
#include "utils/base/heap.h"
#include "utils/decode/piece_list.h"

namespace tarrow::bundle {
namespace {

using standin::WriteEszip;

TEST(ScriptFileName, NamesTheRuntimeGivesAndThoseLeftToDeno) {
  // Each answer was read off the runtime's URL class.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"file:///home/user/fn/index.ts", "/home/user/fn/index.ts"},
      {"file:///a b/\xc3\xbc.ts", "/a%20b/%C3%BC.ts"},
      {"file:///a/../b/./c.ts", "/b/c.ts"},
      {"file:///a/b/..", "/a/"},
      {"file:///a/%2e%2E/b.ts", "/b.ts"},
      {"file:///a^b`c{d}e|f\"g<h>.ts", "/a^b%60c%7Bd%7De|f%22g%3Ch%3E.ts"},
      {"file:///a//b.ts", "/a//b.ts"},
      {"file://src/index.ts", "/index.ts"},
      {"file://h", "/"},
      {"http://example.com/a/../b c.ts", "/b%20c.ts"},
      {"/src/index.ts", "index.ts"},
      {"lib/", "lib"},
      // A file URL's host with a ":" fails to parse: the last piece is taken.
      {"file://http://example.com/plain.ts", "plain.ts"},
      {"file://node:fs", "node:fs"},
      // Ports, address hosts, queries and fragments leave the path as it is.
      {"http://example.com:8080/port.ts", "/port.ts"},
      {"http://127.0.0.1:48731/a/../b.ts", "/b.ts"},
      {"http://[::1]:28741/a.ts?v=1#x", "/a.ts"},
      {"file:///a?query.ts", "/a"},
      {"file://127.0.0.1/x.ts", "/x.ts"},
      // A drive letter first in a file URL's path stays, ".." or not; a data: URL's path is opaque.
      {"file:///C:/Users/../win.ts", "/C:/win.ts"},
      {"file:///C:/..", "/C:/"},
      {"data:text/javascript,console.log('\xc3\xa9')", "text/javascript,console.log('%C3%A9')"},
      // Left to Deno.
      {"file:///c|/win.ts", std::nullopt},
      {"file://h/C:/win.ts", std::nullopt},
      {"http://example.com:65536/x.ts", std::nullopt},
      {"http://10.0.0.256/x.ts", std::nullopt},
      {"http://[1::2::3]/x.ts", std::nullopt},
      {"data:/x.ts", std::nullopt},
      {"data:a b", std::nullopt},
      {"file:///a/C:/../x.ts", std::nullopt},
      {"file:////four.ts", std::nullopt},
      {"file:///back\\slash.ts", std::nullopt},
      {"file://h.1/x.ts", std::nullopt},
      {"file://xn--a/x.ts", std::nullopt},
      {"http://user@example.com/u.ts", std::nullopt},
      {"x:opaque", std::nullopt},
      {" file:///space.ts", std::nullopt},
      {"file:///tab\t.ts", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [specifier, want] : cases) {
    EXPECT_EQ(ScriptFileName(specifier), want) << specifier;
  }
}

std::string u32(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

TEST(EszipReader, ReadsTheStandInsBundles) {
  auto files = ReadEszip(WriteEszip({{"/src/index.ts", "console.log(1);"},
                                     {"file:///home/u/a b.ts", "\xc3\xa9"},
                                     {"https://example.com/x.ts", "skipped"},
                                     {"/src/empty.ts", ""},
                                     {"/src/alias.ts", "/src/index.ts", true}}));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 4u);
  EXPECT_EQ((*files)[0].Name, "/src/index.ts");
  EXPECT_EQ((*files)[0].Content, "console.log(1);");
  EXPECT_EQ((*files)[1].Name, "/home/u/a%20b.ts");
  EXPECT_EQ((*files)[2].Name, "/src/empty.ts");
  EXPECT_EQ((*files)[2].Content, "");
  EXPECT_EQ((*files)[3].Name, "/src/alias.ts");
  EXPECT_EQ((*files)[3].Content, "console.log(1);");

  // Below version 2 a bare path is no URL: its last piece names the file.
  files = ReadEszip(WriteEszip({{"/src/index.ts", "x"}}, " \t+1"));
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].Name, "index.ts");
  files = ReadEszip(WriteEszip({{"/src/index.ts", "x"}}, "\xe3\x80\x80+0002.5"));
  ASSERT_TRUE(files);
  EXPECT_EQ((*files)[0].Name, "/src/index.ts");
}

// The module kind byte of a specifier's entry in a bundle of the stand-in's writer, set to kind.
std::string withKind(std::string bundle, const std::string& specifier, char kind) {
  bundle[bundle.find(specifier) + specifier.size() + 17] = kind;
  return bundle;
}

// A Wasm module's bytes are its file as they are, binary or not, through a redirect too; the
// version marker must still be text.
TEST(EszipReader, WritesWasmModulesAsTheirBytes) {
  const std::string wasm("\0asm\x01\0\0\0\xff\xfe\x80", 11);
  const auto files = ReadEszip(withKind(WriteEszip({{"/src/index.ts", "x"},
                                                    {"/src/m.wasm", wasm},
                                                    {"/src/alias.wasm", "/src/m.wasm", true}}),
                                        "/src/m.wasm", 4));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[1].Name, "/src/m.wasm");
  EXPECT_TRUE((*files)[1].Content == wasm);
  EXPECT_TRUE((*files)[2].Content == wasm);
  // The same bytes as any other kind are no text.
  EXPECT_EQ(ReadEszipExplained(WriteEszip({{"/src/m.wasm", wasm}})).declined, "source not UTF-8");
  EXPECT_EQ(ReadEszipExplained(withKind(WriteEszip({{"/src/index.ts", "x"}}, "\xff"),
                                        "---KORVANTA-ESZIP-VERSION-ESZIP---", 4))
                .declined,
            "source not UTF-8");
}

// Long chains, the module last in the header and the chain's head first: every link reads the
// module's text. A chain that runs into a loop or a missing target, however long, is declined.
TEST(EszipReader, FollowsLongRedirectChains) {
  constexpr size_t kLinks = 60000;
  std::vector<standin::EszipModule> chain;
  for (size_t i = 0; i < kLinks; ++i) {
    chain.push_back({"/r" + std::to_string(i), "/r" + std::to_string(i + 1), true});
  }
  chain.push_back({"/r" + std::to_string(kLinks), "/src/index.ts", true});
  chain.push_back({"/src/index.ts", "x"});
  const auto files = ReadEszip(WriteEszip(chain));
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), kLinks + 2);
  for (const auto& f : *files) ASSERT_EQ(f.Content, "x") << f.Name;
  EXPECT_EQ((*files)[kLinks / 2].Name, "/r" + std::to_string(kLinks / 2));

  for (const std::string end : {"/r0", "/nowhere"}) {
    chain[kLinks] = {"/r" + std::to_string(kLinks), end, true};
    EXPECT_EQ(ReadEszipExplained(WriteEszip(chain)).declined, "a module the reader does not find")
        << end;
  }
}

TEST(EszipReader, LeavesToDenoWhatItIsNotSureOf) {
  const std::string good = WriteEszip({{"/src/index.ts", "x"}});
  std::string wrongKind = good;
  wrongKind[wrongKind.find("/src/index.ts") + 13 + 17] = 5;
  const std::pair<std::string, std::string_view> cases[] = {
      {"ESZIP2.4" + good.substr(8), "unknown magic"},
      {good.substr(0, good.size() - 1), "cut short"},
      {wrongKind, "unknown module kind"},
      {WriteEszip({{"/src/a.ts", "\xff"}}), "source not UTF-8"},
      {WriteEszip({{"/src/a.ts", "\xed\xa0\x80"}}), "source not UTF-8"},
      {WriteEszip({{"/src/a.ts", "/src/b.ts", true}, {"/src/b.ts", "/src/a.ts", true}}),
       "a module the reader does not find"},
      {WriteEszip({{"/src/a.ts", "/nowhere", true}}), "a module the reader does not find"},
      {WriteEszip({{"/src/a.ts", "1"}, {"/src/a.ts", "2"}}), "a specifier written twice"},
      {WriteEszip({{"file:///c|/a.ts", "1"}}), "a name not derived with certainty"},
      {"ESZIP2.3" + u32(2) + std::string("\0\x02", 2) + u32(0) + u32(0) + u32(0) + u32(0),
       "checksum of unknown size"},
      {"ESZIP2.3" + u32(0) + u32(0) + u32(0) + u32(1) + "x" + u32(0),
       "stored items do not tile their section"},
  };
  for (const auto& [bundle, why] : cases) {
    const BuiltInReading r = ReadEszipExplained(bundle);
    EXPECT_FALSE(r.files) << why;
    EXPECT_EQ(r.declined, why);
  }
  EXPECT_TRUE(ReadEszip(good));
}

// Every bundle of the corpus read from pieces of a few sizes, so that each field, digest and
// source lies across two pieces somewhere: the answer is the one read from a single piece.
TEST(EszipReader, ReadsAcrossPieces) {
  namespace fs = std::filesystem;
  int read = 0;
  for (const std::string folder : {"hand", "build"}) {
    for (const auto& e : fs::directory_iterator(fs::path(tarrow::test::SourceDir()) /
                                                "tests/fixtures/eszip" / folder)) {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      const std::string bundle = text.str();
      const BuiltInReading whole = ReadEszipExplained(bundle);
      for (const size_t step : {size_t{1}, size_t{2}, size_t{7}, size_t{4096}}) {
        if (step == 1 && bundle.size() > 4096) continue;
        SCOPED_TRACE(e.path().filename().string() + " in pieces of " + std::to_string(step));
        utils::PieceList pieces;
        for (size_t at = 0; at < bundle.size(); at += step) pieces.Append(bundle.substr(at, step));
        const BuiltInReading split = ReadEszipExplained(pieces);
        EXPECT_EQ(split.declined, whole.declined);
        ASSERT_EQ(split.files.has_value(), whole.files.has_value());
        if (!whole.files) continue;
        ASSERT_EQ(split.files->size(), whole.files->size());
        for (size_t i = 0; i < whole.files->size(); ++i) {
          EXPECT_EQ((*split.files)[i].Name, (*whole.files)[i].Name);
          EXPECT_EQ((*split.files)[i].Content, (*whole.files)[i].Content);
        }
      }
      ++read;
    }
  }
  EXPECT_GT(read, 200);
  // A bundle far beyond 64 MiB, in the decoder's 1 MiB pieces, is read like any other.
  const std::string large = WriteEszip({{"/src/index.ts", std::string(size_t{65} << 20, 'x')}});
  utils::PieceList decoded;
  for (size_t at = 0; at < large.size(); at += size_t{1} << 20) {
    decoded.Append(large.substr(at, size_t{1} << 20));
  }
  const auto files = ReadEszip(decoded);
  ASSERT_TRUE(files);
  EXPECT_EQ(files->at(0).Content.size(), size_t{65} << 20);
  // A sequence of an invalid source split between pieces is found all the same.
  for (const std::string source : {"a\xc3", "\xe2\x82", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    const std::string bundle = WriteEszip({{"/src/a.ts", source + "b"}});
    for (size_t cut = bundle.size() - source.size() - 1; cut < bundle.size(); ++cut) {
      utils::PieceList pieces;
      pieces.Append(bundle.substr(0, cut));
      pieces.Append(bundle.substr(cut));
      EXPECT_EQ(ReadEszipExplained(pieces).declined, "source not UTF-8") << cut;
    }
  }
}

// A bundle given to be freed: its files are those read from a bundle that is kept, in the header's
// order whatever order their texts lie in, and its pieces are gone at the end. One declined is left
// whole, whichever check declines it, however late in the header.
TEST(EszipReader, FreesTheBundleItReadsAndLeavesADeclinedOneWhole) {
  const std::string big(size_t{3} << 20, 'b');
  const std::vector<standin::EszipModule> modules = {{"/src/a.ts", "/src/c.ts", true},
                                                     {"/src/b.ts", big},
                                                     {"/src/c.ts", std::string(70000, 'c')},
                                                     {"/src/d.ts", "/src/b.ts", true},
                                                     {"/src/e.ts", ""}};
  const auto inPieces = [](const std::string& bundle) {
    utils::PieceList pieces;
    for (size_t at = 0; at < bundle.size(); at += 4096) pieces.Append(bundle.substr(at, 4096));
    return pieces;
  };
  const std::string bundle = WriteEszip(modules);
  const auto kept = ReadEszip(bundle);
  ASSERT_TRUE(kept);
  utils::PieceList pieces = inPieces(bundle);
  const auto freed = ReadEszip(std::move(pieces));
  ASSERT_TRUE(freed);
  EXPECT_EQ(pieces.held(), 0u);  // left empty, not moved from
  ASSERT_EQ(freed->size(), 5u);
  for (size_t i = 0; i < kept->size(); ++i) {
    EXPECT_EQ((*freed)[i].Name, (*kept)[i].Name);
    EXPECT_TRUE((*freed)[i].Content == (*kept)[i].Content) << (*kept)[i].Name;
  }
  EXPECT_EQ((*freed)[3].Content.size(), big.size());

  const auto with = [&](standin::EszipModule last) {
    std::vector<standin::EszipModule> all = modules;
    all.push_back(std::move(last));
    return WriteEszip(all);
  };
  std::vector<standin::EszipModule> tooMuch = modules;
  for (int i = 0; i < 22; ++i) tooMuch.push_back({"/r" + std::to_string(i), "/src/b.ts", true});
  const std::pair<std::string, std::string_view> declined[] = {
      {with({"file:///c|/a.ts", "1"}), "a name not derived with certainty"},
      {with({"/src/z.ts", "\xff"}), "source not UTF-8"},
      {with({"/src/z.ts", "/nowhere", true}), "a module the reader does not find"},
      {WriteEszip(tooMuch), "more text than the bundle holds"},
  };
  for (const auto& [whole, why] : declined) {
    utils::PieceList left = inPieces(whole);
    EXPECT_EQ(ReadEszipExplained(std::move(left)).declined, why);
    // A declined bundle is left as it was.
    ASSERT_EQ(left.held(), whole.size()) << why;
    std::string again;
    left.AppendTo(again, 0, left.size());
    EXPECT_TRUE(again == whole) << why;
  }
}

// What a sync's unpacking holds, measured: a bundle of one 64 MiB module in the decoder's 1 MiB
// pieces, mapped on their own as a sync maps them, is read with its resident memory growing by
// little more than a piece, where copying the module beside the bundle would add all 64 MiB. Run
// in a child of its own, whose peak is this reading's alone.
TEST(EszipReader, ReadingABundleItFreesTakesLittleMoreThanTheBundle) {
  if (test::kShadowMemory) GTEST_SKIP() << "a sanitizer keeps freed memory aside";
  constexpr size_t kModule = size_t{64} << 20, kPiece = size_t{1} << 20;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    utils::MapLargeBlocks();
    // Pieces may be made from memory the allocator holds free since earlier tests (not mapped on
    // their own then), which stays with it once they are freed: allowed for.
    const auto heldFreeKiB = static_cast<long>(::mallinfo2().fordblks / 1024);
    if (heldFreeKiB > 32 * 1024) ::_exit(4);
    utils::PieceList pieces;
    {
      const std::string bundle = WriteEszip({{"/src/index.ts", std::string(kModule, 'x')}});
      for (size_t at = 0; at < bundle.size(); at += kPiece)
        pieces.Append(bundle.substr(at, kPiece));
    }
    // The peak so far (the bundle's making) forgotten, from here on measured anew.
    if (!test::ForgetPeak()) ::_exit(3);
    const long before = test::StatusKiB("VmRSS");
    const auto files = ReadEszip(std::move(pieces));
    const long peak = test::StatusKiB("VmHWM");
    const bool read = files && files->at(0).Content.size() == kModule;
    ::_exit(!read ? 2 : before < 0 || peak - before > 8 * 1024 + heldFreeKiB ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the peak cannot be reset here";
  if (WEXITSTATUS(status) == 4) GTEST_SKIP() << "earlier tests left the allocator too much";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the peak grew by more than 8 MiB and what was free; 2: not read";
}

// Redirects may make one source the text of many files, but no more text than the bundle holds
// and 64 MiB beyond it is made here.
TEST(EszipReader, LeavesTextFarBeyondTheBundleToDeno) {
  std::vector<standin::EszipModule> modules = {{"/src/big.ts", std::string(size_t{1} << 20, 'x')}};
  for (int i = 0; i < 63; ++i) modules.push_back({"/r" + std::to_string(i), "/src/big.ts", true});
  EXPECT_TRUE(ReadEszip(WriteEszip(modules)));
  modules.push_back({"/r63", "/src/big.ts", true});
  modules.push_back({"/r64", "/src/big.ts", true});
  EXPECT_EQ(ReadEszipExplained(WriteEszip(modules)).declined, "more text than the bundle holds");

  // Each file's record counts as well: two million redirects of 20 bytes to an empty module make
  // little text but 128 MiB of records.
  modules = {{"/e", ""}};
  for (int i = 0; i < 2000000; ++i) modules.push_back({"/" + std::to_string(i), "/e", true});
  EXPECT_EQ(ReadEszipExplained(WriteEszip(modules)).declined, "more text than the bundle holds");
}

}  // namespace
}  // namespace tarrow::bundle
