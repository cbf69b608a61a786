// The pieces of the body download that need no server: undoing the transfer coding, reading the
// extraction's output, and the host side of the extraction against stand-ins for `deno`.
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "client/download.h"
#include "encode.h"
#include "unit/local_server.h"

namespace tarrow::client {
namespace {

namespace fs = std::filesystem;

std::string Brotli(std::string_view in) { return standin::BrotliCompress(in); }
std::string Gzip(std::string_view in) { return standin::GzipCompress(in); }

// A gzip member with header fields set (FTEXT, FEXTRA, FNAME, FCOMMENT, FHCRC).
std::string GzipWithFields(const std::string& in) {
  const std::string plain = Gzip(in);
  std::string header("\x1f\x8b\x08\x1f\0\0\0\0\0\x03", 10);
  header += std::string("\x03\x00xyz", 5);
  header += std::string("name.bin\0comment\0", 17);
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(header.data()), static_cast<uInt>(header.size()));
  header += static_cast<char>(crc & 0xff);
  header += static_cast<char>((crc >> 8) & 0xff);
  return header + plain.substr(10);
}

TEST(DecodeBody, CodingsAndTheirFailures) {
  std::string data;
  for (int i = 0; i < 200000; ++i) data += static_cast<char>("ab\0\xff\n"[i % 5] + i / 977);
  const std::string br = Brotli(data);
  const std::string gz = Gzip(data);
  std::string badCrc = gz;
  badCrc[badCrc.size() - 8] ^= 1;
  std::string badSize = gz;
  badSize[badSize.size() - 1] ^= 1;
  std::string badHeaderCrc = GzipWithFields("x");
  badHeaderCrc[31] ^= 1;

  struct Case {
    std::string name;
    std::optional<std::string> encoding;
    std::string body;
    std::string want;   // the decoded bytes, when error is empty
    std::string error;  // the whole error text
  };
  const Case cases[] = {
      {"br", "br", br, data, ""},
      {"gzip", "gzip", gz, data, ""},
      {"gzip members in a row", "gzip", Gzip("one ") + Gzip("") + Gzip("two"), "one two", ""},
      {"gzip header fields", "gzip", GzipWithFields("fields"), "fields", ""},
      {"absent", std::nullopt, "raw", "raw", ""},
      {"identity", "identity", gz, gz, ""},
      {"case matters", "BR", br, br, ""},
      {"x-gzip is not gzip", "x-gzip", gz, gz, ""},
      {"a list is not decoded", "br, gzip", br, br, ""},
      {"no trimming", " br", br, br, ""},
      {"br empty", "br", "", "", "failed to read response data: unexpected EOF"},
      {"br truncated", "br", br.substr(0, br.size() - 3), "",
       "failed to read response data: unexpected EOF"},
      {"br corrupt", "br", std::string(8, '\xff'), "",
       "failed to read response data: brotli: corrupt input (padding 2)"},
      {"br bytes after the end", "br", br + '\0', "",
       "failed to read response data: brotli: data after the end of the compressed stream"},
      {"gzip empty", "gzip", "", "", "failed to create gzip decompressor: EOF"},
      {"gzip short header", "gzip", gz.substr(0, 5), "",
       "failed to create gzip decompressor: unexpected EOF"},
      {"gzip wrong magic", "gzip", "PK" + gz.substr(2), "",
       "failed to create gzip decompressor: gzip: invalid header"},
      {"gzip header checksum", "gzip", badHeaderCrc, "",
       "failed to create gzip decompressor: gzip: invalid header"},
      {"gzip data checksum", "gzip", badCrc, "",
       "failed to read response data: gzip: invalid checksum"},
      {"gzip size", "gzip", badSize, "", "failed to read response data: gzip: invalid checksum"},
      {"gzip truncated data", "gzip", gz.substr(0, gz.size() / 2), "",
       "failed to read response data: unexpected EOF"},
      {"gzip truncated trailer", "gzip", gz.substr(0, gz.size() - 3), "",
       "failed to read response data: unexpected EOF"},
      {"gzip junk after a member", "gzip", Gzip("x") + "junk!junk!", "",
       "failed to read response data: gzip: invalid header"},
      {"gzip corrupt data", "gzip", gz.substr(0, 10) + std::string(64, '\xff'), "",
       "failed to read response data: flate: corrupt input (invalid block type)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::string> got = DecodeBody(c.encoding, c.body);
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().text();
      EXPECT_TRUE(got.value() == c.want) << "decoded " << got.value().size() << " bytes";
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
    }
  }
}

TEST(DecodeDownloadedFiles, AcceptedShapes) {
  struct Case {
    std::string output;
    std::vector<std::pair<std::string, std::string>> want;
  };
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
    auto got = DecodeDownloadedFiles(c.output);
    ASSERT_TRUE(got.ok()) << got.error().text();
    ASSERT_EQ(got.value().size(), c.want.size());
    for (size_t i = 0; i < c.want.size(); ++i) {
      EXPECT_EQ(got.value()[i].Name, c.want[i].first);
      EXPECT_EQ(got.value()[i].Content, c.want[i].second);
    }
  }
}

TEST(DecodeDownloadedFiles, RefusedShapes) {
  for (const std::string output :
       {"", "not json", "{}", "\"x\"", "[1]", "[[]]", R"([{"name":1}])", R"([{"content":[]}])",
        R"([{"name":{}}])", "[] []", "[{\"name\":\"a\"}"}) {
    SCOPED_TRACE(output);
    auto got = DecodeDownloadedFiles(output);
    EXPECT_FALSE(got.ok());
  }
  EXPECT_EQ(DecodeDownloadedFiles("{}").error().text(),
            "expected an array of files, found an object");
  EXPECT_EQ(DecodeDownloadedFiles("[1]").error().text(), "expected a file object, found a number");
  EXPECT_EQ(DecodeDownloadedFiles(R"([{"Name":true}])").error().text(),
            "expected text for member \"Name\", found a boolean");
}

// Runs ParseESZIP with a stand-in `deno` (a shell script) first on PATH and TMPDIR pointing at a
// directory of its own, which must be empty afterwards.
class ParseWithFakeDeno : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    savedPath_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* tmpdir = std::getenv("TMPDIR");
    savedTmp_ = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    ::setenv("PATH", ((root_ / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the script file was left behind";
    ::setenv("PATH", savedPath_.c_str(), 1);
    if (savedTmp_) {
      ::setenv("TMPDIR", savedTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    fs::remove_all(root_);
  }
  void fakeDeno(const std::string& body) {
    const fs::path p = root_ / "bin" / "deno";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  fs::path root_;
  std::string savedPath_;
  std::optional<std::string> savedTmp_;
};

TEST_F(ParseWithFakeDeno, CommandLineScriptAndInput) {
  // The script file is fresh, owner-only, and holds the script; the bundle comes on stdin.
  fakeDeno(R"(f="$4"; mode=$(stat -c %a "$f"); case "$f" in
  "$TMPDIR"/parse-eszip-*.ts) ;; *) echo "bad name $f" >&2; exit 3;; esac
  grep -q 'npm:@deno/eszip@0.106.0' "$f" || exit 4
  input=$(cat)
  printf '[{"name":"%s %s %s %s","content":"%s"}]\n' "$1" "$2" "$3" "$mode" "$input")");
  auto got = ParseESZIP("BUNDLE");
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 1u);
  EXPECT_EQ(got.value()[0].Name, "run --allow-env --allow-read 600");
  EXPECT_EQ(got.value()[0].Content, "BUNDLE");
}

TEST_F(ParseWithFakeDeno, FailuresOfTheChild) {
  struct Case {
    std::string script;
    std::string error;
  };
  const Case cases[] = {
      {"echo 'Error parsing bytes: x' >&2; exit 1",
       "failed to execute eszip parsing: exit status 1\nStderr: Error parsing bytes: x\n"},
      {"kill -KILL $$", "failed to execute eszip parsing: signal: killed\nStderr: "},
      {"echo 'not json'",
       "failed to parse JSON output: parse error at line 1, column 2: syntax error while parsing "
       "value - invalid literal; last read: 'no'\nOutput: not json\n"},
      {"true",
       "failed to parse JSON output: parse error at line 1, column 1: syntax error while parsing "
       "value - unexpected end of input; expected '[', '{', or a literal\nOutput: "},
      {"echo '[] []'",
       "failed to parse JSON output: parse error at line 1, column 4: syntax error while parsing "
       "value - unexpected '['; expected end of input\nOutput: [] []\n"},
      {"echo '{\"name\":\"a\"}'",
       "failed to parse JSON output: expected an array of files, found an object\nOutput: "
       "{\"name\":\"a\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    fakeDeno(c.script);
    auto got = ParseESZIP("x");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST_F(ParseWithFakeDeno, ChildThatStopsReadingEarly) {
  // 64 MiB that nobody reads: neither a hang nor a SIGPIPE; the exit status decides.
  fakeDeno("echo null");
  const std::string big(64u << 20, 'b');
  auto got = ParseESZIP(big);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got.value().empty());
}

TEST_F(ParseWithFakeDeno, DenoMissing) {
  ::setenv("PATH", (root_ / "bin").c_str(), 1);  // holds no deno
  auto got = ParseESZIP("x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "failed to execute eszip parsing: exec: \"deno\": executable file not found in "
            "$PATH\nStderr: ");
}

TEST_F(ParseWithFakeDeno, TemporaryDirectoryUnusable) {
  ::setenv("TMPDIR", (root_ / "absent").c_str(), 1);
  auto got = ParseESZIP("x");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to create temporary script file: open " +
                                    (root_ / "absent").string() +
                                    "/parse-eszip-*.ts: no such file or directory");
}

// Download against a canned answer from an in-process server, with the fake deno: Deno starts
// before the request, yet the request's and the decoding's failures come first, the child never
// outlives the download, and the decoded body reaches it whole and in order.
struct Answer {
  int status = 200;
  std::string encoding;
  std::string body;
};

class DownloadWithFakeDeno : public ParseWithFakeDeno {
 protected:
  static void SetUpTestSuite() {
    server_ = new test::LocalServer();
    server_->server().Get("/body", [](const httplib::Request&, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(mutex_);
      res.status = answer_.status;
      res.set_content(answer_.body, "application/octet-stream");
      if (!answer_.encoding.empty()) res.set_header("Content-Encoding", answer_.encoding);
    });
    server_->Start();
  }
  static void TearDownTestSuite() { delete server_; }

  static void serve(Answer a) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(a);
  }
  static Result<std::vector<model::DownloadedFile>> download() {
    return NewDownloadClient("key", server_->url("/body")).Download();
  }
  // No child of ours is left, running or unreaped.
  static bool NoChildLeft() { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

  static inline test::LocalServer* server_ = nullptr;
  static inline std::mutex mutex_;
  static inline Answer answer_;
};

TEST_F(DownloadWithFakeDeno, FailuresBeforeExtractionComeFirst) {
  const std::string br = Brotli("bundle");
  struct Case {
    std::string name;
    Answer answer;
    std::string error;
  };
  const Case cases[] = {
      {"not found", {404, "", "not found"}, "download failed (status code: 404): not found"},
      {"corrupt br",
       {200, "br", std::string(8, '\xff')},
       "failed to read response data: brotli: corrupt input (padding 2)"},
      {"truncated br",
       {200, "br", br.substr(0, br.size() - 2)},
       "failed to read response data: unexpected EOF"},
      {"empty gzip", {200, "gzip", ""}, "failed to create gzip decompressor: EOF"},
      {"gzip junk",
       {200, "gzip", Gzip("x") + "junk!junk!"},
       "failed to read response data: gzip: invalid header"},
  };
  // Deno started and waiting for input it never reads, deno missing, no room for the script:
  // none of them changes what is reported.
  const std::string bin = (root_ / "bin").string();
  const std::string noDeno = root_.string();  // holds no deno
  for (const std::string setting : {"waiting", "missing", "no script"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(setting + ": " + c.name);
      fakeDeno("exec sleep 300");
      ::setenv("PATH", (setting == "missing" ? noDeno : bin + ":/usr/bin:/bin").c_str(), 1);
      ::setenv("TMPDIR", (root_ / (setting == "no script" ? "absent" : "tmp")).c_str(), 1);
      serve(c.answer);
      auto got = download();
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text(), c.error);
      EXPECT_TRUE(NoChildLeft());
    }
  }
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);

  // With a good body, the start failures are reported in their turn.
  serve({200, "br", br});
  ::setenv("PATH", noDeno.c_str(), 1);
  auto missing = download();
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(),
            "failed to parse eszip: failed to execute eszip parsing: exec: \"deno\": executable "
            "file not found in $PATH\nStderr: ");
  ::setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);
  ::setenv("TMPDIR", (root_ / "absent").c_str(), 1);
  auto noScript = download();
  ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
  ASSERT_FALSE(noScript.ok());
  EXPECT_EQ(noScript.error().text(),
            "failed to parse eszip: failed to create temporary script "
            "file: open " +
                (root_ / "absent").string() + "/parse-eszip-*.ts: no such file or directory");
}

TEST_F(DownloadWithFakeDeno, DecodedBodyReachesDenoWhole) {
  // Several pieces' worth, not all alike, so a lost, repeated or reordered piece shows.
  std::string data;
  for (uint64_t i = 0; data.size() < (5u << 20) + 12345; ++i)
    data += std::to_string(i * 7919) + ",";
  const std::string got = (root_ / "got").string();
  fakeDeno("cat > '" + got + "'; echo '[{\"name\":\"n\",\"content\":\"c\"}]'");
  const std::string half = data.substr(0, data.size() / 2);
  const Answer answers[] = {
      {200, "br", Brotli(data)},
      {200, "gzip", Gzip(half) + Gzip("") + Gzip(data.substr(half.size()))},
      {200, "", data},
  };
  for (const Answer& a : answers) {
    SCOPED_TRACE("coding \"" + a.encoding + "\"");
    serve(a);
    auto files = download();
    ASSERT_TRUE(files.ok()) << files.error().text();
    ASSERT_EQ(files.value().size(), 1u);
    EXPECT_EQ(files.value()[0].Name, "n");
    std::ifstream in(got, std::ios::binary);
    std::stringstream received;
    received << in.rdbuf();
    EXPECT_EQ(received.str().size(), data.size());
    EXPECT_TRUE(received.str() == data);
  }
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
}  // namespace tarrow::client
