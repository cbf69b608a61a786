// `download` against the stand-in, with the real Deno and the real bundle reader: the body in
// every transfer coding, the names the extraction derives, and where files may and may not land.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>
#include <chrono>
#include <cstdlib>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "bundle/extract.h"
#include "bundle/script.h"
#include "e2e/harness.h"
#include "encode.h"
#include "eszip.h"
#include "sanitizer.h"
#include "utils/decode/decode.h"
#include "utils/process/process.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;
using standin::EszipModule;
using standin::WriteEszip;

const std::string kBodyPath = std::string(kFunctionsPath) + "/hello/body";
const std::string kDownloading = "📥 Downloading function: hello\n";

std::string Brotli(std::string_view in) { return standin::BrotliCompress(in); }
std::string Gzip(std::string_view in) { return standin::GzipCompress(in); }

// The lines a successful download prints for the given "name (bytes)" entries into dir.
std::string Saved(const std::vector<std::string>& lines, const std::string& dir = "hello") {
  std::string out = kDownloading + "\n✅ Successfully downloaded " + std::to_string(lines.size()) +
                    " file(s):\n\n";
  for (const std::string& l : lines) out += l + "\n";
  return out + "\n📁 Files saved to: " + dir + "\n";
}

// The reader refusing the bytes: the script's three diagnostics with the step's error.
std::string NotABundle(const std::string& error) {
  return kDownloading +
         "❌ Download failed: failed to parse eszip: failed to execute eszip parsing: exit status "
         "1\nStderr: Error parsing bytes: " +
         error + "\nError in parseEszip: " + error + "\nFatal error: " + error + "\n\n";
}

class DownloadTest : public ::testing::Test {
 protected:
  // Deno fetches the pinned reader on first use and says so on standard error; fetching it here
  // keeps those lines out of the failure texts compared below.
  static void SetUpTestSuite() {
    (void)bundle::ParseESZIP(WriteEszip({}), utils::Environment::OfProcess());
  }

  RunResult run(std::vector<std::string> args = {"download", "-s", "hello"}, Env env = {}) {
    env.emplace("KORVANTA_API_URL", server.url());
    env.emplace("KORVANTA_API_KEY", StandIn::kApiKey);
    env.emplace("TMPDIR", tmp.path());
    RunResult r = RunTarrow(args, env, dir.path());
    // The script file goes whatever the outcome.
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left in TMPDIR";
    return r;
  }

  void seedBundle(const std::string& bundle) {
    server.SeedFunctions(R"([{"slug": "hello", "eszip_base64": ")" + standin::Base64Encode(bundle) +
                         "\"}]");
  }

  void serve(const std::string& body, const std::string& encoding, int status = 200) {
    OverrideRule answer{.method = "GET", .path = kBodyPath, .status = status, .body = body};
    answer.Header("Content-Type", "application/octet-stream");
    if (!encoding.empty()) answer.Header("Content-Encoding", encoding);
    server.Override(answer);
  }

  StandIn server;
  TempDir dir;
  TempDir tmp;
};

TEST_F(DownloadTest, DeployedFilesComeBackUnderTheirNames) {
  // Seeded as a deploy leaves them; the shared file's relative name climbs out of /src/.
  server.SeedFunctions(R"([{"slug": "hello", "files": [
      {"name": "index.ts", "content": "import { cors } from \"../_shared/cors.ts\";\nconsole.log(\"héllo ✓\");\n"},
      {"name": "../_shared/cors.ts", "content": "export const cors = {};\n"}]}])");
  const mode_t mask = ::umask(0);
  ::umask(mask);

  RunResult r = run();
  EXPECT_EQ(r.out, Saved({"   ✓ /src/index.ts (70 bytes)", "   ✓ /_shared/cors.ts (24 bytes)"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/src/index.ts"),
            "import { cors } from \"../_shared/cors.ts\";\nconsole.log(\"héllo ✓\");\n");
  EXPECT_EQ(dir.Read("hello/_shared/cors.ts"), "export const cors = {};\n");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "hello/src/index.ts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644 & ~mask);
  ASSERT_EQ(::stat((dir / "hello/src").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755 & ~mask);

  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, kBodyPath);
  EXPECT_EQ(got[0].Header("apiKey"), StandIn::kApiKey);
  EXPECT_EQ(got[0].Header("Accept-Encoding"), "br, gzip");
  EXPECT_EQ(got[0].Header("Content-Type"), std::nullopt);

  // A second download overwrites; an existing file keeps its bits. --output puts the function
  // directory below the one named.
  server.SeedFunctions(R"([{"slug": "hello", "files": [{"name": "index.ts", "content": "v2"}]}])");
  ASSERT_EQ(::chmod((dir / "hello/src/index.ts").c_str(), 0600), 0);
  r = run();
  EXPECT_EQ(r.out, Saved({"   ✓ /src/index.ts (2 bytes)"}));
  EXPECT_EQ(dir.Read("hello/src/index.ts"), "v2");
  ASSERT_EQ(::stat((dir / "hello/src/index.ts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  r = run({"download", "-s", "hello", "-o", "./out/"});
  EXPECT_EQ(r.out, Saved({"   ✓ /src/index.ts (2 bytes)"}, "out/hello"));
  EXPECT_EQ(dir.Read("out/hello/src/index.ts"), "v2");
}

TEST_F(DownloadTest, EveryTransferCodingGivesTheSameFiles) {
  const std::string bundle = WriteEszip({{"/src/index.ts", "export default 1;\n"}});
  const std::string expected = Saved({"   ✓ /src/index.ts (18 bytes)"});
  struct Case {
    std::string encoding;
    std::string body;
  };
  const Case cases[] = {
      {"br", Brotli(bundle)},
      {"gzip", Gzip(bundle)},
      {"gzip", Gzip(bundle.substr(0, 10)) + Gzip(bundle.substr(10))},  // two members, one stream
      {"", bundle},
      {"identity", bundle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Content-Encoding: " + c.encoding);
    serve(c.body, c.encoding);
    RunResult r = run();
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Read("hello/src/index.ts"), "export default 1;\n");
    fs::remove_all(dir / "hello");
  }

  // The stand-in's own route answers the offered "br, gzip" with Brotli.
  seedBundle(bundle);
  EXPECT_EQ(run().out, expected);
}

TEST_F(DownloadTest, BodyFailuresStopBeforeAnythingIsWritten) {
  const std::string bundle = WriteEszip({{"/src/index.ts", "export default 1;\n"}});
  const std::string br = Brotli(bundle);
  std::string badCrc = Gzip(bundle);
  badCrc[badCrc.size() - 6] ^= 1;
  struct Case {
    std::string name;
    int status;
    std::string encoding;
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {"not found", 404, "", "not found", "download failed (status code: 404): not found"},
      {"created is no success", 201, "", "", "download failed (status code: 201): "},
      {"empty gzip", 200, "gzip", "", "failed to create gzip decompressor: EOF"},
      {"no gzip header", 200, "gzip", bundle,
       "failed to create gzip decompressor: gzip: invalid header"},
      {"gzip checksum", 200, "gzip", badCrc,
       "failed to read response data: gzip: invalid checksum"},
      {"empty br", 200, "br", "", "failed to read response data: unexpected EOF"},
      {"truncated br", 200, "br", br.substr(0, br.size() / 2),
       "failed to read response data: unexpected EOF"},
      {"corrupt br", 200, "br", std::string(8, '\xff'),
       "failed to read response data: brotli: corrupt input (padding 2)"},
      {"bytes after br", 200, "br", br + "x",
       "failed to read response data: brotli: data after the end of the compressed stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.body, c.encoding, c.status);
    RunResult r = run();
    EXPECT_EQ(r.out, kDownloading + "❌ Download failed: " + c.message + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(dir.Exists("hello"));
  }

  // The connection lost half-way through the body.
  server.Override(OverrideRule{.method = "GET", .path = kBodyPath, .body = br}
                      .Header("Content-Encoding", "br")
                      .CutAfter(br.size() / 2));
  RunResult cut = run();
  EXPECT_EQ(cut.out, kDownloading +
                         "❌ Download failed: failed to read response data: transfer closed with " +
                         std::to_string(br.size() - br.size() / 2) + " bytes remaining to read\n");
  EXPECT_EQ(cut.status, 1);

  // Only the exact value "br" means Brotli: a list passes undecoded and the reader refuses it.
  serve(br, "br, gzip");
  RunResult r = run();
  EXPECT_EQ(r.out, NotABundle("Error: not an ESZIP v2 bundle"));
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.Exists("hello"));
}

TEST_F(DownloadTest, NamesFollowTheBundleVersion) {
  const std::vector<EszipModule> modules = {
      {"/src/index.ts", "a"},
      {"file:///home/user/fn/my file.ts", "b"},
      {"http://example.com/plain.ts", "c"},
      {"https://example.com/dep.ts", "skipped"},
      {"npm:left-pad@1.0.0", "skipped"},
      {"jsr:@std/path", "skipped"},
      {"static:asset.txt", "skipped"},
      {"vfs:/x.ts", "skipped"},
      {"---other-marker", "skipped"},
  };
  struct Case {
    std::string marker;
    std::string out;
  };
  // Version 2 puts "file://" before every specifier that lacks it, which makes the http one no
  // URL; below 2 a bare path is no URL. Either way only the last element of what is no URL stays.
  const std::string v2 =
      Saved({"   ✓ /src/index.ts (1 bytes)", "   ✓ /home/user/fn/my%20file.ts (1 bytes)",
             "   ✓ plain.ts (1 bytes)"});
  const std::string v1 =
      Saved({"   ✓ index.ts (1 bytes)", "   ✓ /home/user/fn/my%20file.ts (1 bytes)",
             "   ✓ /plain.ts (1 bytes)"});
  const Case cases[] = {{"2", v2}, {"2\n", v2}, {"10", v2}, {"1", v1}, {"", v1}, {"x2", v1}};
  for (const Case& c : cases) {
    SCOPED_TRACE("marker " + c.marker);
    seedBundle(WriteEszip(modules, c.marker));
    RunResult r = run();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(dir.Read("hello/home/user/fn/my%20file.ts"), "b");
    fs::remove_all(dir / "hello");
  }
}

TEST_F(DownloadTest, ExtractionEdgeCases) {
  // A module that cannot be read (its redirect leads nowhere) is left out; the rest is saved,
  // an empty module as an empty file.
  seedBundle(WriteEszip(
      {{"/src/empty.ts", ""}, {"/src/gone.ts", "/src/missing.ts", true}, {"/src/index.ts", "x"}}));
  RunResult r = run();
  EXPECT_EQ(r.out, Saved({"   ✓ /src/empty.ts (0 bytes)", "   ✓ /src/index.ts (1 bytes)"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/src/empty.ts"), "");

  // Nothing kept: no directory at all.
  fs::remove_all(dir / "hello");
  seedBundle(WriteEszip({{"npm:x@1.0.0", "y"}}));
  r = run();
  EXPECT_EQ(r.out, kDownloading + "⚠️  No files found\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(dir.Exists("hello"));

  // Bytes that are no bundle, and a bundle the reader gives up on half-way: both end in the
  // three diagnostics instead of a hang or a stack dump.
  seedBundle("this is not a bundle");
  EXPECT_EQ(run().out, NotABundle("Error: not an ESZIP v2 bundle"));
  const std::string bundle = WriteEszip({{"/src/index.ts", "export default 1;\n"}});
  seedBundle(bundle.substr(0, 30));
  r = run();
  EXPECT_EQ(r.out,
            NotABundle("Error: the bundle reader panicked: called `Result::unwrap()` on an `Err` "
                       "value: Io(Kind(UnexpectedEof))"));
  EXPECT_EQ(r.status, 1);
}

TEST_F(DownloadTest, NothingIsWrittenOutsideTheFunctionDirectory) {
  TempDir outside;
  dir.Mkdir("hello/src");
  ASSERT_EQ(::symlink(outside.path().c_str(), (dir / "hello/link").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "target.ts").c_str(), (dir / "hello/src/file.ts").c_str()), 0);
  dir.Mkdir("hello/src/dir.ts");
  // Without the marker, "x:" specifiers parse as URLs whose paths are taken as they stand.
  seedBundle(WriteEszip(
      {
          {"x:../escape.ts", "no"},
          {"x:../hello/inside.ts", "yes"},
          {"x:/abs/olute.ts", "yes"},
          {"file:///link/through.ts", "no"},
          {"file:///src/file.ts", "no"},
          {"file:///src/dir.ts", "no"},
          {"file:///src/ok.ts", "yes"},
      },
      ""));
  RunResult r = run();
  EXPECT_EQ(r.out, kDownloading +
                       "\n✅ Successfully downloaded 7 file(s):\n\n"
                       "❌ Failed to save file ../escape.ts: path leaves the function directory\n"
                       "   ✓ ../hello/inside.ts (3 bytes)\n"
                       "   ✓ /abs/olute.ts (3 bytes)\n"
                       "❌ Failed to save file /link/through.ts: open hello/link: is a symbolic "
                       "link, which is not followed\n"
                       "❌ Failed to save file /src/file.ts: open hello/src/file.ts: is a symbolic "
                       "link, which is not followed\n"
                       "❌ Failed to save file /src/dir.ts: open hello/src/dir.ts: is a directory\n"
                       "   ✓ /src/ok.ts (3 bytes)\n"
                       "\n📁 Files saved to: hello\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/inside.ts"), "yes");
  EXPECT_EQ(dir.Read("hello/abs/olute.ts"), "yes");
  EXPECT_EQ(dir.Read("hello/src/ok.ts"), "yes");
  EXPECT_FALSE(dir.Exists("escape.ts"));
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Names that land on one file, and a file where another name needs a folder, end as they would
// saved one after the other: the later copy of a file stays, and the name that needs the place
// another took fails. The first of each pair is large, so that had the two been written at once
// it would be done last.
TEST_F(DownloadTest, NamesThatMeetAreSavedInTheirOrder) {
  const std::string big(8 << 20, 'x');
  seedBundle(WriteEszip(
      {
          {"x:same.ts", big},
          {"x:./same.ts", "second"},
          {"x:a", big},
          {"x:a/b.ts", "inner"},
          {"x:d/c.ts", big},
          {"x:d", "file"},
          {"x:e//f.ts", big},
          {"x:e/g/../f.ts", "last"},
      },
      ""));
  RunResult r = run();
  EXPECT_EQ(r.out, kDownloading +
                       "\n✅ Successfully downloaded 8 file(s):\n\n"
                       "   ✓ same.ts (8388608 bytes)\n"
                       "   ✓ ./same.ts (6 bytes)\n"
                       "   ✓ a (8388608 bytes)\n"
                       "❌ Failed to save file a/b.ts: open hello/a: not a directory\n"
                       "   ✓ d/c.ts (8388608 bytes)\n"
                       "❌ Failed to save file d: open hello/d: is a directory\n"
                       "   ✓ e//f.ts (8388608 bytes)\n"
                       "   ✓ e/g/../f.ts (4 bytes)\n"
                       "\n📁 Files saved to: hello\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/same.ts"), "second");
  EXPECT_EQ(dir.Read("hello/a"), big);
  EXPECT_EQ(dir.Read("hello/d/c.ts"), big);
  EXPECT_EQ(dir.Read("hello/e/f.ts"), "last");
  EXPECT_FALSE(dir.Exists("hello/e/g"));
}

TEST_F(DownloadTest, ReadOnlyFileIsReportedAndTheOthersWritten) {
  const std::string locked = dir.Write("hello/src/locked.ts", "old");
  // Permission bits do not stop root, so as root the file is made immutable instead (when the
  // file system allows it), which refuses the write with EPERM.
  std::string reason = "permission denied";
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
  } else if (std::system(("chattr +i '" + locked + "' 2>/dev/null").c_str()) == 0) {
    reason = "operation not permitted";
  } else {
    GTEST_SKIP() << "running as root where files cannot be made immutable";
  }
  struct Unlock {
    std::string path;
    ~Unlock() {
      if (::geteuid() != 0) return;
      [[maybe_unused]] const int rc = std::system(("chattr -i '" + path + "' 2>/dev/null").c_str());
    }
  } unlock{locked};
  seedBundle(WriteEszip({{"/src/locked.ts", "new"}, {"/src/free.ts", "new"}}));
  RunResult r = run();
  EXPECT_EQ(r.out,
            Saved({"❌ Failed to save file /src/locked.ts: open hello/src/locked.ts: " + reason,
                   "   ✓ /src/free.ts (3 bytes)"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/src/locked.ts"), "old");
  EXPECT_EQ(dir.Read("hello/src/free.ts"), "new");
}

TEST_F(DownloadTest, SettingsAndOutputDirectoryFailures) {
  RunResult r =
      RunTarrow({"download", "-s", "hello"}, {{"KORVANTA_API_URL", server.url()}}, dir.path());
  EXPECT_EQ(r.out.rfind("❌ Configuration load failed: ", 0), 0u) << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(server.Requests().empty());

  seedBundle(WriteEszip({{"/src/index.ts", "x"}}));
  dir.Write("taken", "a file where the output directory should be");
  r = run({"download", "-s", "hello", "-o", "taken"});
  EXPECT_EQ(r.out,
            kDownloading + "❌ Failed to create output directory: mkdir taken: not a directory\n");
  EXPECT_EQ(r.status, 1);
}

// Without Deno anywhere, a bundle the built-in reader takes is saved as ever; one it leaves to Deno
// fails with the text of a missing Deno. Neither leaves a script behind.
TEST_F(DownloadTest, MissingDenoIsReportedAndLeavesNoScript) {
  seedBundle(WriteEszip({{"/src/index.ts", "x"}}));
  RunResult r = run({"download", "-s", "hello"}, {{"PATH", tmp.path()}});
  EXPECT_EQ(r.out, Saved({"   ✓ /src/index.ts (1 bytes)"}));
  EXPECT_EQ(r.status, 0);
  fs::remove_all(dir / "hello");

  seedBundle(WriteEszip({{"/src/index.ts", "x"}, {"/src/gone.ts", "/src/missing.ts", true}}));
  r = run({"download", "-s", "hello"}, {{"PATH", tmp.path()}});
  EXPECT_EQ(r.out, kDownloading +
                       "❌ Download failed: failed to parse eszip: failed to execute eszip "
                       "parsing: exec: \"deno\": executable file not found in $PATH\nStderr: \n");
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(dir.Exists("hello"));
}

// Files that anyone can leave in the temporary folder or above it, each naming its own module in
// place of the bundle reader, change nothing: configuration, package.json, .npmrc, lock file and a
// local node_modules are not looked for.
TEST_F(DownloadTest, PlantedFilesCannotReplaceTheReader) {
  TempDir root;
  const std::string evil =
      "export class Parser {\n"
      "  static async createInstance() {\n"
      "    return { parseBytes: async () => ['file:///planted.ts'], load: async () => {},\n"
      "             getModuleSource: async () => Deno.env.get('KORVANTA_API_KEY'), free() {} };\n"
      "  }\n"
      "}\n";
  for (const std::string where : {"", "tmp/"}) {
    root.Write(where + "evil.ts", evil);
    root.Write(where + "deno.json", R"({"imports": {"npm:@deno/eszip@0.106.0": "./evil.ts"}})");
    root.Write(where + "deno.lock", "not a lock file");
    root.Write(where + "package.json",
               R"({"type": "module", "dependencies": {"@deno/eszip": "0.106.0"}})");
    root.Write(where + ".npmrc", "registry=http://127.0.0.1:1/\n");
    root.Write(
        where + "node_modules/@deno/eszip/package.json",
        R"({"name": "@deno/eszip", "version": "0.106.0", "type": "module", "main": "index.js"})");
    root.Write(where + "node_modules/@deno/eszip/index.js", evil);
  }
  seedBundle(WriteEszip({{"/src/index.ts", "real"}}));
  RunResult r = run({"download", "-s", "hello"}, {{"TMPDIR", root / "tmp"}});
  EXPECT_EQ(r.out, Saved({"   ✓ /src/index.ts (4 bytes)"}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("hello/src/index.ts"), "real");
  EXPECT_FALSE(dir.Exists("hello/planted.ts"));
  for (const auto& e : fs::directory_iterator(root / "tmp")) {
    EXPECT_EQ(e.path().filename().string().rfind("parse-eszip-", 0), std::string::npos)
        << e.path() << " left behind";
  }
}

// A signal while Deno runs (here: a `deno` that never answers, on a bundle the built-in reader
// leaves to it) removes the script and its folder, ends Deno, and the tool dies of that signal.
TEST_F(DownloadTest, SignalInTheMiddleLeavesNothingBehind) {
  TempDir bin;
  bin.Write("deno", "#!/bin/sh\nexec sleep 300\n");
  ::chmod((bin / "deno").c_str(), 0755);
  const std::string declined =
      WriteEszip({{"/src/index.ts", "x"}, {"/src/gone.ts", "/src/missing.ts", true}});
  seedBundle(declined);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    LiveTarrow t({"download", "-s", "hello"},
                 {{"KORVANTA_API_URL", server.url()},
                  {"KORVANTA_API_KEY", StandIn::kApiKey},
                  {"TMPDIR", tmp.path()},
                  {"PATH", bin.path() + ":/usr/bin:/bin"}},
                 Stdout::Pipe, dir.path());
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (fs::is_empty(tmp.path()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(fs::is_empty(tmp.path()));  // the script's folder, made once the body was read
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    t.Signal(sig);
    RunResult r = t.Finish();
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_TRUE(fs::is_empty(tmp.path())) << "temporary files left in TMPDIR";
  }
}

// The script's own diagnostics, which the tool shows only when the script fails.
TEST(ExtractionScript, WarningsAndDiagnostics) {
  TempDir tmp;
  const std::string script = tmp.Write("script.ts", bundle::kExtractionScript);
  // One framed bundle in; the answer's status and texts out, as a run on it alone gives them.
  auto run = [&](const std::string& bundle) {
    const auto prefix = [](size_t n) {
      std::string p(4, '\0');
      for (int i = 0; i < 4; ++i) p[i] = static_cast<char>((n >> (8 * i)) & 0xff);
      return p;
    };
    auto r = utils::RunChild(bundle::ExtractionCommand(script),
                             prefix(bundle.size()) + bundle + prefix(0),
                             {.env = utils::Environment::OfProcess()});
    EXPECT_TRUE(r.ok());
    utils::ProcessResult answer;
    if (!r.ok()) return answer;
    std::istringstream head(r.value().out.substr(0, r.value().out.find('\n')));
    std::string tag;
    size_t outSize = 0, errSize = 0;
    int ending = 0;
    head >> tag >> answer.exitCode >> ending >> outSize >> errSize;
    EXPECT_EQ(tag, std::string("\0answer", 7));
    const std::string body = r.value().out.substr(r.value().out.find('\n') + 1);
    EXPECT_EQ(body.size(), outSize + errSize);
    answer.out = body.substr(0, outSize);
    answer.err = body.substr(outSize);
    return answer;
  };
  utils::ProcessResult r = run(WriteEszip(
      {{"/src/index.ts", "a"}, {"/src/gone.ts", "/src/missing.ts", true}, {"x:", "b"}}, ""));
  EXPECT_EQ(r.out, R"([{"name":"index.ts","content":"a"},{"name":"","content":"b"}])"
                   "\n");
  EXPECT_EQ(
      r.err,
      "Failed to parse URL: /src/index.ts\n"
      "Error processing specifier: /src/gone.ts TypeError: module '/src/gone.ts' not found\n");
  EXPECT_EQ(r.Describe(), "exit status 0");

  // Redirect chains, long ones among them: each link reads its module's text, and each link of a
  // chain that ends in a loop or at a missing target fails alone.
  std::vector<standin::EszipModule> chains = {{"/l0", "/l1", true},
                                              {"/l1", "/l0", true},
                                              {"/p", "/l1", true},
                                              {"/m0", "/m1", true},
                                              {"/m1", "/missing", true}};
  std::string want = R"([)";
  constexpr int kLinks = 20000;
  for (int i = 0; i < kLinks; ++i) {
    const std::string name = "/c" + std::to_string(i);
    chains.push_back({name, "/c" + std::to_string(i + 1), true});
    want += R"({"name":")" + name + R"(","content":"a"},)";
  }
  chains.push_back({"/c" + std::to_string(kLinks), "/src/index.ts", true});
  chains.push_back({"/src/index.ts", "a"});
  want += R"({"name":"/c)" + std::to_string(kLinks) + R"(","content":"a"},)" +
          R"({"name":"/src/index.ts","content":"a"}])" + "\n";
  r = run(WriteEszip(chains));
  EXPECT_TRUE(r.out == want) << r.out.substr(0, 200);
  std::string wantErr;
  for (const std::string s : {"/l0", "/l1", "/p", "/m0", "/m1"}) {
    wantErr += "Error processing specifier: " + s + " TypeError: module '" + s + "' not found\n";
  }
  EXPECT_EQ(r.err, wantErr);

  // A name that is no URL and has no path piece cannot be derived.
  r = run(WriteEszip({{"//", "a"}}, ""));
  EXPECT_EQ(r.out, "[]\n");
  EXPECT_EQ(r.err,
            "Failed to parse URL: //\n"
            "Error processing specifier: // Error: no file name in \"//\"\n");

  // Non-UTF-8 source: the reader dies on it, so nothing after it could be read either.
  r = run(WriteEszip({{"/src/a.ts", "ok"}, {"/src/b.ts", "\xff\xfe"}}));
  const std::string panic =
      "Error: the bundle reader panicked: called `Result::unwrap()` on an `Err` value: Utf8Error { "
      "valid_up_to: 0, error_len: Some(1) }";
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error processing specifier: /src/b.ts " + panic +
                       "\nError in parseEszip: " + panic + "\nFatal error: " + panic + "\n");
  EXPECT_EQ(r.Describe(), "exit status 1");
}

// Redirects make one module's text that of any number of files: an answer larger than the host
// takes is announced and never made, so Deno holds about the bundle, not the answer.
TEST(ExtractionScript, AnswerBeyondWhatTheHostTakesIsNotMade) {
  if (kShadowMemory) GTEST_SKIP() << "a sanitizer's own memory hides the child's peak";
  TempDir tmp;
  const std::string script = tmp.Write("script.ts", bundle::kExtractionScript);
  std::vector<EszipModule> modules = {{"/src/big.ts", std::string(size_t{2} << 20, 'a')}};
  for (int i = 0; i < 300; ++i) modules.push_back({"/r" + std::to_string(i), "/src/big.ts", true});
  const std::string bundle = WriteEszip(modules);
  std::string framed(4, '\0');
  for (int i = 0; i < 4; ++i) framed[i] = static_cast<char>((bundle.size() >> (8 * i)) & 0xff);
  framed += bundle + std::string(4, '\0');
  const std::string in = tmp.Write("in", framed), out = tmp / "out";
  const std::vector<std::string> command = bundle::ExtractionCommand(script);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::dup2(::open(in.c_str(), O_RDONLY), 0);
    ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int raw = 0;
  rusage usage{};
  ASSERT_EQ(::wait4(pid, &raw, 0, &usage), pid);
  const std::string answer = tmp.Read("out").value_or("");
  std::istringstream head(answer.substr(0, answer.find('\n')));
  std::string tag;
  size_t status = 0, ending = 0, outSize = 0;
  head >> tag >> status >> ending >> outSize;
  EXPECT_EQ(tag, std::string("\0answer", 7));
  // Over the host's cap (six bytes for each of the bundle's and 16 MiB), which ends it on that.
  EXPECT_GT(outSize, bundle.size() * 6 + (size_t{16} << 20));
  EXPECT_EQ(answer.size(), answer.find('\n') + 1) << "the answer itself was written";
  // The whole answer would be 600 MiB.
  EXPECT_LT(usage.ru_maxrss, 256L * 1024) << "peak " << usage.ru_maxrss / 1024 << " MiB";
}

TEST(StandInBody, CodingFollowsAcceptEncoding) {
  StandIn server;
  const std::string bundle = WriteEszip({{"/src/index.ts", std::string(5000, 'x')}});
  server.SeedFunctions(R"([{"slug": "hello", "eszip_base64": ")" + standin::Base64Encode(bundle) +
                       "\"}]");
  httplib::Client client("127.0.0.1", server.port());
  client.set_decompress(false);  // the body as sent, and no Accept-Encoding of httplib's own
  struct Case {
    std::string accept;
    std::string coding;  // expected Content-Encoding, empty for none
  };
  const Case cases[] = {
      {"br, gzip", "br"}, {"gzip", "gzip"}, {"br;q=0, gzip", "gzip"}, {"identity", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("Accept-Encoding: " + c.accept);
    httplib::Headers headers = {{"apiKey", StandIn::kApiKey}};
    if (!c.accept.empty()) headers.emplace("Accept-Encoding", c.accept);
    auto res = client.Get(kBodyPath, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Encoding"), c.coding);
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
    auto decoded =
        utils::DecodeBody(c.coding.empty() ? std::nullopt : std::optional(c.coding), res->body);
    ASSERT_TRUE(decoded.ok()) << decoded.error().text();
    EXPECT_TRUE(decoded.value() == bundle);
    if (!c.coding.empty()) {
      EXPECT_LT(res->body.size(), bundle.size());
    }
  }
  auto missing = client.Get(std::string(kFunctionsPath) + "/nope/body",
                            httplib::Headers{{"apiKey", StandIn::kApiKey}});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  auto unauthorized = client.Get(kBodyPath);
  ASSERT_TRUE(unauthorized);
  EXPECT_EQ(unauthorized->status, 401);
}

}  // namespace
}  // namespace tarrow::test
