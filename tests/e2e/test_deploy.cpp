// `deploy` against the stand-in: what is loaded and printed, the body the stand-in received byte
// for byte, the outcome for each kind of answer, and what the stand-in refuses.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "base64.h"
#include "e2e/harness.h"
#include "e2e/requests.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

// The name is the path relative to the function's folder, so a shared file is written as
// ../_shared/cors.ts. Order in a vector of these matters, because listing() and layout() both emit
// the files in vector order.
struct Upload {
  std::string name, content;
};

// The body as it must be on the wire, for the boundary announced in the Content-Type.
std::string layout(const std::string& b, const std::string& slug, const std::string& metadata,
                   const std::vector<Upload>& files) {
  // Only the first delimiter stands without a CRLF in front. Each later CRLF belongs to the
  // delimiter after it, so the slug, the metadata and the file contents gain no trailing newline.
  std::string s = "--" + b + "\r\nContent-Disposition: form-data; name=\"slug\"\r\n\r\n" + slug;
  s += "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"metadata\"\r\n\r\n" + metadata;
  for (const Upload& f : files) {
    std::string quoted;
    // Only a double quote and a backslash get a backslash in front, so a"b.ts becomes a\"b.ts.
    // Other bytes, UTF-8 ones included, go through unchanged.
    for (char c : f.name) {
      if (c == '"' || c == '\\') quoted += '\\';
      quoted += c;
    }
    s += "\r\n--" + b + "\r\nContent-Disposition: form-data; name=\"" + quoted + "\"; filename=\"" +
         quoted + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + f.content;
  }
  // The closing delimiter ends in two dashes and a CRLF. StandInRefusesMalformedDeploys cuts
  // exactly these four bytes off to get a body that never closes.
  return s + "\r\n--" + b + "--\r\n";
}

std::string metadataOf(const std::string& entrypoint, const std::string& name, bool verify) {
  return "{\"entrypoint_path\":\"" + entrypoint + "\",\"name\":\"" + name +
         "\",\"verify_jwt\":" + (verify ? "true" : "false") + "}";
}

// Checks one recorded deploy request: target, headers and every byte of the body.
void expectDeployRequest(const Recorded& r, const std::string& querySlug, const std::string& slug,
                         const std::string& metadata, const std::vector<Upload>& files) {
  EXPECT_EQ(r.method, "POST");
  // querySlug is the percent-encoded form and slug the raw one from the form part; they differ as
  // soon as the slug holds a reserved character.
  EXPECT_EQ(r.target, kDeployPath + "?slug=" + querySlug);
  EXPECT_EQ(r.Header("apiKey"), StandIn::kApiKey);
  // The match results point into this string, so it has to stay a named variable until the
  // boundary is read from them below. A missing header becomes an empty string and fails the
  // match.
  const std::string type = r.Header("Content-Type").value_or("");
  std::smatch m;
  // The boundary differs between requests, so only its shape is fixed here: 60 lower-case hex
  // digits. A failed ASSERT leaves this helper only; the calling test carries on.
  ASSERT_TRUE(std::regex_match(type, m, std::regex("multipart/form-data; boundary=([0-9a-f]{60})")))
      << type;
  EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.bodySize));
  EXPECT_EQ(r.Header("Transfer-Encoding"), std::nullopt);
  // A body recorded only in part could not match the full layout, so the comparison is not
  // attempted.
  ASSERT_FALSE(r.bodyTruncated);
  EXPECT_EQ(r.body, layout(m[1].str(), slug, metadata, files));
}

// The stand-in's answers carry times and a bundle digest that differ from run to run.
std::string stable(const std::string& out) {
  // Both patterns expect a space after the colon, as in the indented JSON the program prints.
  // Compact JSON would pass through unchanged.
  static const std::regex times("\"(created_at|updated_at)\": [0-9]+");
  static const std::regex digest("\"ezbr_sha256\": \"[0-9a-f]*\"");
  return std::regex_replace(std::regex_replace(out, times, "\"$1\": T"), digest,
                            "\"ezbr_sha256\": \"H\"");
}

// Sizes are counted in bytes, not characters. One file index.ts holding "x" gives "Loaded 1
// file(s)" and then "index.ts (1 bytes)".
std::string listing(const std::vector<Upload>& files) {
  std::string s = "✅ Loaded " + std::to_string(files.size()) + " file(s)\n";
  for (const Upload& f : files)
    s += "   - " + f.name + " (" + std::to_string(f.content.size()) + " bytes)\n";
  return s;
}

// The name is given as the user typed it, not in its JSON form. The block ends with the Deploying
// line, so the outcome line can be appended directly.
std::string configBlock(const std::string& slug, const std::string& name, const std::string& entry,
                        bool verify) {
  return "\n📋 Deploy Configuration:\n   Slug: " + slug + "\n   Name: " + name +
         "\n   Entrypoint: " + entry + "\n   Verify JWT: " + (verify ? "true" : "false") +
         "\n\n⏳ Deploying...\n";
}

// The stand-in's answer for a stored function, as PrintResponse shows it (after stable()).
std::string storedAnswer(int status, const std::string& slug, const std::string& name,
                         const std::string& entry, bool verify, const std::string& id,
                         int version) {
  return "Response status code: " + std::to_string(status) +
         "\nResponse content:\n{\n"
         "  \"created_at\": T,\n"
         "  \"entrypoint_path\": \"" +
         entry +
         "\",\n"
         "  \"ezbr_sha256\": \"H\",\n"
         "  \"id\": \"" +
         id +
         "\",\n"
         "  \"import_map\": false,\n"
         "  \"import_map_path\": \"\",\n"
         "  \"name\": \"" +
         name +
         "\",\n"
         "  \"slug\": \"" +
         slug +
         "\",\n"
         "  \"status\": \"ACTIVE\",\n"
         "  \"updated_at\": T,\n"
         "  \"verify_jwt\": " +
         (verify ? "true" : "false") +
         ",\n"
         "  \"version\": " +
         std::to_string(version) + "\n}\n";
}

class DeployTest : public ::testing::Test {
 protected:
  // emplace leaves an entry that is already there alone. That is how a case can pass its own URL
  // or an empty key and still get the default for the other variable.
  RunResult run(const std::vector<std::string>& args, Env env = {}) {
    env.emplace("KORVANTA_API_URL", server.url());
    env.emplace("KORVANTA_API_KEY", StandIn::kApiKey);
    return RunTarrow(args, env, dir.path());
  }
  void writeAll(const std::string& base, const std::vector<Upload>& files) {
    for (const Upload& f : files) dir.Write(base + "/" + f.name, f.content);
  }
  // The stored function with this slug, files decoded; null when there is none.
  nlohmann::json stored(const std::string& slug) {
    // Each function is taken as a copy, so the decoded content can be added to it without touching
    // anything the server holds.
    for (nlohmann::json fn : nlohmann::json::parse(server.StoredFunctions())) {
      if (fn["slug"] != slug) continue;
      for (auto& f : fn["files"])
        f["content"] = *standin::Base64Decode(f["content_base64"].get<std::string>());
      return fn;
    }
    return nullptr;
  }

  // GoogleTest builds a new fixture for each test, so no request, stored function or file carries
  // over from one test to the next. Within a test they do, until Reset() or remove_all().
  StandIn server;
  TempDir dir;
};

// These paths are relative on purpose: writeAll() places them under the temporary folder, while
// the program prints them just as they stand here.
const std::string kFn = "korvanta/functions/hello";
const std::string kShared = "korvanta/functions/_shared";

TEST_F(DeployTest, DefaultLayoutUploadsTheFunctionThenTheSharedFiles) {
  // Listed in the order the program must load them, sorted by path, because the same vector drives
  // the expected listing, the body and the stored files. The empty file has to survive as a part
  // with no content.
  const std::vector<Upload> own = {
      {"deno.json", "{\"imports\":{}}\n"},
      {"empty.ts", ""},
      {"index.ts",
       "import { db } from \"./lib/db.ts\";\nimport { cors } from \"../_shared/cors.ts\";\n"},
      {"lib/db.ts", "export const db = 1;"},
  };
  writeAll(kFn, own);
  // Its extension is not among those deployed, so it must show up neither in the listing nor in
  // the body.
  dir.Write(kFn + "/README.md", "not sent");
  writeAll(kShared,
           {{"cors.ts", "export const cors = {};\n"}, {"lib/db.ts", "export const shared = 2;\n"}});
  std::vector<Upload> all = own;
  // Shared files come after the function's own and keep the ../_shared/ prefix, which matches the
  // relative import in index.ts.
  all.push_back({"../_shared/cors.ts", "export const cors = {};\n"});
  all.push_back({"../_shared/lib/db.ts", "export const shared = 2;\n"});

  RunResult r = run({"deploy", "hello"});
  // The id is known only once the server has stored the function, so it is read back before the
  // expected answer is put together.
  const std::string id = stored("hello")["id"].get<std::string>();
  // The first count covers the 2 shared files alone; the one from listing() covers all 6, the 4
  // own files and the 2 shared.
  EXPECT_EQ(stable(r.out),
            "📁 Loading directory: korvanta/functions/hello\n"
            "📁 Loading shared directory: korvanta/functions/_shared\n"
            "✅ Loaded 2 shared file(s)\n" +
                listing(all) + configBlock("hello", "hello", "index.ts", true) +
                "✅ Deploy successful!\n\n" +
                storedAnswer(201, "hello", "hello", "index.ts", true, id, 1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  expectDeployRequest(OnlyRequest(server), "hello", "hello", metadataOf("index.ts", "hello", true),
                      all);

  nlohmann::json fn = stored("hello");
  EXPECT_EQ(fn["status"], "ACTIVE");
  EXPECT_EQ(fn["version"], 1);
  EXPECT_EQ(fn["entrypoint_path"], "index.ts");
  // This has to stop the test on a mismatch, since the loop below indexes the stored files by the
  // expected count.
  ASSERT_EQ(fn["files"].size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(fn["files"][i]["name"], all[i].name);
    EXPECT_EQ(fn["files"][i]["content"], all[i].content);
  }

  // A redeploy updates the same function: same id and creation time, next version, 200.
  const auto created = fn["created_at"].get<int64_t>();
  // The server is deliberately not reset in between: the first deploy's function must still be
  // there for this one to be an update.
  r = run({"deploy", "hello"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(stable(r.out).find("✅ Deploy successful!\n\n" +
                               storedAnswer(200, "hello", "hello", "index.ts", true, id, 2)),
            std::string::npos)
      << r.out;
  fn = stored("hello");
  EXPECT_EQ(fn["version"], 2);
  EXPECT_EQ(fn["created_at"], created);
  // Equality is allowed, as both deploys can fall on the same clock reading.
  EXPECT_GE(fn["updated_at"].get<int64_t>(), created);

  r = run({"list"});
  EXPECT_NE(
      r.out.find("  Slug:           hello\n  Name:           hello\n  Status:         ACTIVE\n"
                 "  Version:        2\n  Entrypoint:     index.ts\n"),
      std::string::npos)
      << r.out;
}

// With a folder named by the flag, _shared is neither loaded nor mentioned, even when the flag
// names the default folder. The path is echoed as typed, with a leading ./ and a trailing slash
// kept.
TEST_F(DeployTest, DirFlagLeavesTheSharedFolderOut) {
  writeAll(kFn, {{"index.ts", "x"}});
  writeAll(kShared, {{"cors.ts", "y"}});
  struct Case {
    std::vector<std::string> args;
    std::string shown;
    bool shared;
  } cases[] = {
      {{"deploy", "hello", "-d", kFn}, kFn, false},
      {{"deploy", "hello", "--dir", "./" + kFn + "/"}, "./" + kFn + "/", false},
      {{"deploy", "hello", "--dir", dir / kFn}, dir / kFn, false},
      // Empty values count as absent.
      {{"deploy", "hello", "--dir", "", "--name", ""}, kFn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    // Clears the previous case's request, without which OnlyRequest() would find more than one.
    server.Reset();
    std::vector<Upload> files = {{"index.ts", "x"}};
    std::string head = "📁 Loading directory: " + c.shown + "\n";
    if (c.shared) {
      files.push_back({"../_shared/cors.ts", "y"});
      head += "📁 Loading shared directory: korvanta/functions/_shared\n✅ Loaded 1 shared file(s)\n";
    }
    const RunResult r = run(c.args);
    const std::string want = head + listing(files) +
                             configBlock("hello", "hello", "index.ts", true) +
                             "✅ Deploy successful!\n\n";
    // Only the start is compared; the server's answer that follows holds an id and times and is
    // covered by the default layout test.
    EXPECT_EQ(r.out.substr(0, want.size()), want);
    EXPECT_EQ(r.status, 0);
    expectDeployRequest(OnlyRequest(server), "hello", "hello",
                        metadataOf("index.ts", "hello", true), files);
  }
}

// First means first in load order, not nearest the top: a/index.ts sorts before index.ts and wins,
// while index.ts sorts before lib/index.ts. A shared index.ts is chosen only when the function has
// none of its own.
TEST_F(DeployTest, EntrypointIsTheFirstIndexTs) {
  struct Case {
    std::vector<std::string> own, shared;
    std::string entry;  // empty: none found
  } cases[] = {
      {{"index.ts", "a/index.ts"}, {}, "a/index.ts"},
      {{"index.ts", "lib/index.ts"}, {"index.ts"}, "index.ts"},
      {{"main.ts", "src/index.ts"}, {}, "src/index.ts"},
      {{"main.ts"}, {"index.ts", "cors.ts"}, "../_shared/index.ts"},
      {{"Index.ts", "index.TS", "index.tsx"}, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    server.Reset();
    // Files of the previous case would otherwise be loaded too and could supply the entrypoint.
    fs::remove_all(dir / "korvanta");
    std::vector<Upload> listed;
    // Each file's content is its own name, which is where the 8 bytes of Index.ts below come from.
    for (const auto& n : c.own) dir.Write(kFn + "/" + n, n);
    for (const auto& n : c.shared) dir.Write(kShared + "/" + n, n);
    const RunResult r = run({"deploy", "hello"});
    // The name must match in exact case. Index.ts is loaded but is no entrypoint, and index.TS and
    // index.tsx are not even loaded, so the run fails before any request goes out.
    if (c.entry.empty()) {
      EXPECT_EQ(r.out,
                "📁 Loading directory: korvanta/functions/hello\n"
                "✅ Loaded 1 file(s)\n"
                "   - Index.ts (8 bytes)\n"
                "❌ index.ts file not found\n");
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(server.Requests().empty());
      continue;
    }
    EXPECT_NE(r.out.find("   Entrypoint: " + c.entry + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(stored("hello")["entrypoint_path"], c.entry);
    const Recorded req = OnlyRequest(server);
    // The blank line before and the delimiter after are part of the search, so the metadata part
    // must hold exactly this text.
    EXPECT_NE(req.body.find("\r\n\r\n" + metadataOf(c.entry, "hello", true) + "\r\n--"),
              std::string::npos);
  }
}

TEST_F(DeployTest, NamesAndMetadataAreEscaped) {
  // Sorted by byte value, which puts the name starting with 0xC3 after the ASCII ones.
  const std::vector<Upload> files = {{"a\"b.ts", "quote"},
                                     {"back\\slash.ts", "backslash"},
                                     {"index.ts", ""},
                                     {"\xC3\xA9t\xC3\xA9.ts", "utf-8"}};
  writeAll(kFn, files);
  const RunResult r = run({"deploy", "hello", "-n", "<Hello> & co", "--no-verify-jwt"});
  const std::string id = stored("hello")["id"].get<std::string>();
  EXPECT_EQ(
      stable(r.out),
      "📁 Loading directory: korvanta/functions/hello\n" + listing(files) +
          configBlock("hello", "<Hello> & co", "index.ts", false) + "✅ Deploy successful!\n\n" +
          storedAnswer(201, "hello", "\\u003cHello\\u003e \\u0026 co", "index.ts", false, id, 1));
  EXPECT_EQ(r.status, 0);
  expectDeployRequest(OnlyRequest(server), "hello", "hello",
                      metadataOf("index.ts", "\\u003cHello\\u003e \\u0026 co", false), files);
  const nlohmann::json fn = stored("hello");
  EXPECT_EQ(fn["name"], "<Hello> & co");
  EXPECT_EQ(fn["verify_jwt"], false);
  EXPECT_EQ(fn["files"][0]["name"], "a\"b.ts");
  EXPECT_EQ(fn["files"][1]["name"], "back\\slash.ts");
}

TEST_F(DeployTest, SlugTravelsEscapedInTheQuery) {
  writeAll("fn", {{"index.ts", "x"}});
  const RunResult r = run({"deploy", "a&b c", "-d", "fn"});
  EXPECT_EQ(r.status, 0) << r.out;
  expectDeployRequest(OnlyRequest(server), "a%26b%20c", "a&b c",
                      metadataOf("index.ts", "a\\u0026b c", true), {{"index.ts", "x"}});
  EXPECT_EQ(stored("a&b c")["slug"], "a&b c");
}

TEST_F(DeployTest, OnlyTwoHundredAndTwoHundredOneSucceed) {
  writeAll(kFn, {{"index.ts", "x"}});
  const std::string head = "📁 Loading directory: korvanta/functions/hello\n" +
                           listing({{"index.ts", "x"}}) +
                           configBlock("hello", "hello", "index.ts", true);
  // 202 and 204 are failures here although they are 2xx codes. A JSON body is reprinted with an
  // indent of two and sorted keys, so {"b":1,"a":[]} comes out with a first; any other body
  // follows on the same line as the label.
  struct Case {
    int status;
    std::string body, tail;
    int exit;
  } cases[] = {
      {201, "created",
       "✅ Deploy successful!\n\nResponse status code: 201\nResponse content: created\n", 0},
      {200, R"({"b":1,"a":[]})",
       "✅ Deploy successful!\n\nResponse status code: 200\nResponse content:\n{\n  \"a\": [],\n  "
       "\"b\": 1\n}\n",
       0},
      {202, "", "❌ Deploy failed\nResponse status code: 202\nResponse content: \n", 1},
      {204, "", "❌ Deploy failed\nResponse status code: 204\nResponse content: \n", 1},
      {400, R"({"error":"bad"})",
       "❌ Deploy failed\nResponse status code: 400\nResponse content:\n{\n  \"error\": "
       "\"bad\"\n}\n",
       1},
      {500, "boom", "❌ Deploy failed\nResponse status code: 500\nResponse content: boom\n", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    server.Reset();
    // The rule's path has no query, yet it must catch the request sent with ?slug=hello. It is set
    // after Reset() so that each case starts with its own rule alone.
    server.Override({.method = "POST", .path = kDeployPath, .status = c.status, .body = c.body});
    const RunResult r = run({"deploy", "hello"});
    EXPECT_EQ(r.out, head + c.tail);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.exit);
  }
}

TEST_F(DeployTest, RequestFailures) {
  writeAll(kFn, {{"index.ts", "x"}});
  const std::string head = "📁 Loading directory: korvanta/functions/hello\n" +
                           listing({{"index.ts", "x"}}) +
                           configBlock("hello", "hello", "index.ts", true);
  const std::string path = kDeployPath + "?slug=hello";
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  struct Case {
    std::string url, line;  // line: the whole failure line, or its start when it ends in "…"
  } cases[] = {
      {"127.0.0.1:1", "❌ Deploy failed: failed to create request: parse \"127.0.0.1:1" + path +
                          "\": first path segment in URL cannot contain colon\n"},
      {"localhost:1", "❌ Deploy failed: request failed: Post \"localhost:1" + path +
                          "\": unsupported protocol scheme \"localhost\"\n"},
      {closed, "❌ Deploy failed: request failed: Post \"" + closed + path + "\": …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const RunResult r = run({"deploy", "hello"}, {{"KORVANTA_API_URL", c.url}});
    // The ellipsis is one character but three bytes in UTF-8, which is why three are compared here
    // and cut off below.
    const bool prefix = c.line.size() >= 3 && c.line.compare(c.line.size() - 3, 3, "…") == 0;
    const std::string want = head + (prefix ? c.line.substr(0, c.line.size() - 3) : c.line);
    EXPECT_EQ(prefix ? r.out.substr(0, want.size()) : r.out, want);
    // The search starts at the last byte of the expected text, which is the newline itself for a
    // whole line. The first newline found from there must also be the final byte of the output.
    EXPECT_EQ(r.out.find('\n', want.size() - 1), r.out.size() - 1) << r.out;  // one line, no more
    EXPECT_EQ(r.status, 1);
  }

  // An answer cut after its status line: after a success status the function may be on the
  // instance, and the line says so; after any other status it is a plain failure.
  const std::string body = R"({"message":"a long answer"})";
  // The rule below sends 5 of the body's 27 bytes, so the message must report 22 remaining.
  const std::string cutLine = "❌ Deploy failed: failed to read response: transfer closed with " +
                              std::to_string(body.size() - 5) + " bytes remaining to read";
  // Only 200 and 201 add the note that the function may be deployed; 202 does not, in line with
  // its being a failure when the answer arrives whole.
  const std::pair<int, std::string> cutCases[] = {
      {201, cutLine + " (the instance answered 201 Created, then the answer broke off: the "
                      "function may be deployed)\n"},
      {200, cutLine + " (the instance answered 200 OK, then the answer broke off: the function "
                      "may be deployed)\n"},
      {202, cutLine + "\n"},
      {500, cutLine + "\n"},
  };
  for (const auto& [status, line] : cutCases) {
    SCOPED_TRACE(status);
    server.Reset();
    server.Override(
        {.method = "POST", .path = kDeployPath, .status = status, .body = body, .cutAfter = 5});
    const RunResult r = run({"deploy", "hello"});
    EXPECT_EQ(r.out, head + line);
    EXPECT_EQ(r.status, 1);
  }
}

// A deploy answered with a redirect is not sent again (the body could go to another origin, or a
// login page's 200 pass for success): it fails, naming the status and the Location.
TEST_F(DeployTest, RedirectIsAFailureNotASecondUpload) {
  writeAll(kFn, {{"index.ts", "first"}, {"lib/x.ts", std::string(300000, 'x')}});
  server.Override(OverrideRule{.method = "POST", .path = kDeployPath, .status = 307}.Header(
      "Location", "/login"));
  const RunResult r = run({"deploy", "hello"});
  // The expected text begins with the newline before the Deploying line, so nothing may stand
  // between that line and the failure. The relative Location is shown resolved against the
  // server's address.
  EXPECT_TRUE(r.out.ends_with("\n⏳ Deploying...\n❌ Deploy failed: request failed: Post \"" +
                              server.url() + kDeployPath +
                              "?slug=hello\": redirect not followed for a POST request: status "
                              "307 to \"" +
                              server.url() + "/login\"\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  // One request in total means that neither the upload was repeated nor /login fetched.
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(DeployTest, UnreadableEntriesAreWarningsAndTheDeployGoesOn) {
  writeAll(kFn, {{"index.ts", "x"}});
  fs::create_symlink("nowhere.ts", dir / (kFn + "/x.ts"));
  // Opening a FIFO for reading normally blocks until a writer appears, so the program must not
  // wait on it, or this test would hang.
  ASSERT_EQ(::mkfifo((dir / (kFn + "/f.ts")).c_str(), 0644), 0);  // nobody will ever write to it
  const RunResult r = run({"deploy", "hello"});
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string stamp = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
  // regex_match has to cover the whole of stderr, so exactly these two warnings are allowed, f.ts
  // before x.ts.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(stamp +
                        "Warning: failed to read file korvanta/functions/hello/f\\.ts: read "
                        "korvanta/functions/hello/f\\.ts: not a regular file\n" +
                        stamp +
                        "Warning: failed to read file korvanta/functions/hello/x\\.ts: open "
                        "korvanta/functions/hello/x\\.ts: no such file or directory\n")))
      << r.err;
  // The expected text is 106 bytes long and the cut at 100 falls just after the clipboard sign and
  // its space. That is enough to show that index.ts is the only file listed.
  EXPECT_EQ(r.out.substr(0, 100), ("📁 Loading directory: korvanta/functions/hello\n" +
                                   listing({{"index.ts", "x"}}) + "\n📋 Deploy")
                                      .substr(0, 100));
  expectDeployRequest(OnlyRequest(server), "hello", "hello", metadataOf("index.ts", "hello", true),
                      {{"index.ts", "x"}});
}

TEST_F(DeployTest, NothingIsSentWhenTheFunctionCannotBeLoaded) {
  dir.Write("file.ts", "x");
  dir.Write("korvanta/functions/docs/README.md", "x");
  dir.Write("korvanta/functions/docs/deno.jsonc", "x");
  // The docs folder fails because neither .md nor .jsonc is deployable. In the last case the
  // missing key is the whole output, with no Loading line, so it is reported before the folder is
  // looked at.
  struct Case {
    std::vector<std::string> args;
    Env env;
    std::string out;
  } cases[] = {
      {{"deploy", "nope"},
       {},
       "📁 Loading directory: korvanta/functions/nope\n"
       "❌ Failed to load files: directory does not exist or is not accessible: stat "
       "korvanta/functions/nope: no such file or directory\n"},
      {{"deploy", "hello", "-d", "file.ts"},
       {},
       "📁 Loading directory: file.ts\n❌ Failed to load files: file.ts is not a directory\n"},
      {{"deploy", "docs"},
       {},
       "📁 Loading directory: korvanta/functions/docs\n"
       "❌ Failed to load files: no deployable files (.ts, .js, .json) found in directory "
       "korvanta/functions/docs\n"},
      {{"deploy", "hello"}, {{"KORVANTA_API_KEY", ""}}, kMissingKey},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out);
    Env env = c.env;
    const RunResult r = run(c.args, env);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  // Checked once after the loop; as the server is never reset in between, it covers every case.
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(DeployTest, SharedFolderThatFailsIsOnlyAWarning) {
  writeAll(kFn, {{"index.ts", "x"}});
  dir.Write(kShared + "/notes.md", "nothing to deploy");
  RunResult r = run({"deploy", "hello"});
  // The cut falls on the empty line before the configuration block, so the newline that ends the
  // listing is kept and the comparison is exact up to there.
  EXPECT_EQ(r.out.substr(0, r.out.find("\n📋")),
            "📁 Loading directory: korvanta/functions/hello\n"
            "📁 Loading shared directory: korvanta/functions/_shared\n"
            "⚠️  Warning: Failed to load shared files: no deployable files (.ts, .js, .json) "
            "found in "
            "directory korvanta/functions/_shared\n" +
                listing({{"index.ts", "x"}}));
  EXPECT_EQ(r.status, 0);

  // A _shared that is a file, not a folder, is passed over without a word.
  fs::remove_all(dir / kShared);
  // This path can be written as a file only because the folder of the same name was removed just
  // before.
  dir.Write(kShared, "a file");
  r = run({"deploy", "hello"});
  EXPECT_EQ(r.out.substr(0, r.out.find("\n📋")),
            "📁 Loading directory: korvanta/functions/hello\n" + listing({{"index.ts", "x"}}));
  EXPECT_EQ(r.status, 0);
}

TEST_F(DeployTest, StandInRefusesMalformedDeploys) {
  httplib::Client http("127.0.0.1", server.port());
  const std::string b = std::string(60, 'a');
  const std::string type = "multipart/form-data; boundary=" + b;
  const std::string meta = metadataOf("index.ts", "x", true);
  // Uses the same layout() that the program's uploads are compared with, so the 201 in the first
  // case also shows that the server accepts that layout.
  const std::string good = layout(b, "x", meta, {{"index.ts", "y"}});
  // Every case after the first departs from the accepted request in one respect and must get 400.
  // Cutting 4 bytes turns the closing delimiter into an ordinary one, and the bare LF replacement
  // leaves the closing delimiter alone, since dashes follow the boundary there.
  struct Case {
    const char* what;
    std::string query, type, body;
    int status;
  } cases[] = {
      {"well formed", "x", type, good, 201},
      {"slugs differ", "y", type, good, 400},
      {"entrypoint not among the files", "x", type,
       layout(b, "x", metadataOf("main.ts", "x", true), {{"index.ts", "y"}}), 400},
      {"no closing delimiter", "x", type, good.substr(0, good.size() - 4), 400},
      {"bare LF after a delimiter", "x", type,
       std::regex_replace(good, std::regex(b + "\r\n"), b + "\n"), 400},
      {"other boundary", "x", "multipart/form-data; boundary=" + std::string(60, 'b'), good, 400},
      {"not multipart", "x", "application/json", good, 400},
      {"metadata not JSON", "x", type, layout(b, "x", "{", {{"index.ts", "y"}}), 400},
      {"preamble", "x", type, "junk\r\n" + good, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto res =
        http.Post(kDeployPath + "?slug=" + c.query, {{"apiKey", StandIn::kApiKey}}, c.body, c.type);
    // An empty result means no answer came at all, and the next line reads through it, so the test
    // has to stop here.
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status) << res->body;
  }
}

}  // namespace
}  // namespace tarrow::test
