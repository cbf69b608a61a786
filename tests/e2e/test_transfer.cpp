// `sync` and `migrate` end to end: two instance stand-ins as source and target, and for migrate
// a stand-in serving the management API, which the harness's driver points the tool at.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base64.h"
#include "bundle/extract.h"
#include "e2e/harness.h"
#include "eszip.h"

namespace tarrow::test {
namespace {

constexpr const char* kTargetKey = "target-key";
constexpr const char* kProjectRef = "abcdefghijklmnop";
// The path of the list request in a migrate run. A body is asked for at this path plus
// "/<slug>/body", so overrides for the list and for a body differ in nothing but that tail.
const std::string kProjectPath = std::string("/v1/projects/") + kProjectRef + "/functions";
// The line that opens the closing report of both commands: a newline, fifty equals signs and a
// newline. A run that ends before the report must not print it, which the exact comparisons of the
// output check.
const std::string kRule = "\n" + std::string(50, '=') + "\n";
// The tail of a migrate run in which no download succeeded. It takes the place of step 3 and of
// the closing report, so tests that expect it also expect a target without requests.
const std::string kAllFailed = "\n❌ All functions failed to download\n";
// Belongs to a 401 on migrate's list request. A 403 on the list, a 401 on a body and a 401 from an
// instance source under sync come without it.
const std::string kTokenTips =
    "\nTip: Please ensure you are using a valid Personal Access Token\n"
    "Create at: Korvanta Dashboard > Account > Access Tokens\n";

// Tests that hold the answers back compare with this exactly. Where answers come at once, the runs
// may not overlap that far, so there it serves as an upper bound.
constexpr size_t kInFlightLimit = 4;  // requests open at once to one host
const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";
const std::string kStepThree = "\n📤 Step 3/3: Deploying to target instance...\n";

// Puts the slug in as it stands. A test with special characters must pass the escaped form itself:
// the request for "../x" is looked up as bodyPath("..%2Fx").
std::string bodyPath(const std::string& slug) {
  return std::string(kFunctionsPath) + "/" + slug + "/body";
}

// A function of three files that import each other, one of them from the shared folder.
std::string seedOf(const std::string& slug) {
  // The order of the three files matters, since tests read them back by index. Only index.ts holds
  // the slug; the other two are the same for each function. The "é" in util.ts takes two bytes in
  // UTF-8, so text that is re-encoded on the way would show up in the comparison of contents.
  nlohmann::json files = nlohmann::json::array(
      {{{"name", "index.ts"},
        {"content",
         "import { greet } from \"./util.ts\";\nimport { cors } from "
         "\"../_shared/cors.ts\";\nDeno.serve(() => new Response(greet(\"" +
             slug + "\"), { headers: cors }));\n"}},
       {{"name", "util.ts"}, {"content", "export const greet = (n: string) => `héllo ${n}`;\n"}},
       {{"name", "../_shared/cors.ts"},
        {"content", "export const cors = { \"Access-Control-Allow-Origin\": \"*\" };\n"}}});
  // The nested braces become a JSON object because each inner pair starts with a string. dump()
  // also escapes the quotes and newlines of the sources, so the result can be joined into a larger
  // JSON text by plain concatenation.
  return nlohmann::json{{"slug", slug}, {"files", files}}.dump();
}

// The same three files in a bundle the built-in reader leaves to Deno: it also holds a redirect to
// a module that is not there, which the extraction script leaves out.
std::string denoSeedOf(const std::string& slug) {
  // Starts from seedOf's own JSON, so both kinds of seed hold the same file texts, and a test can
  // swap one for the other without changing the lines it expects.
  const nlohmann::json fn = nlohmann::json::parse(seedOf(slug));
  std::vector<standin::EszipModule> modules;
  for (const auto& f : fn.at("files")) {
    // Module names in a bundle are rooted, and "src/../_shared/cors.ts" climbs out of src, so the
    // joined path is cleaned before it becomes a module name.
    modules.push_back({standin::CleanRooted("src/" + f.at("name").get<std::string>()),
                       f.at("content").get<std::string>()});
  }
  // The true marks this entry as a redirect, with the second field as its destination. The bundle
  // thus has four entries but yields three files, which is why downloaded() fits with its default
  // count.
  modules.push_back({"/src/gone.ts", "/src/missing.ts", true});
  return nlohmann::json{{"slug", slug},
                        {"eszip_base64", standin::Base64Encode(standin::WriteEszip(modules))}}
      .dump();
}

// A Wasm module's bytes, which are no UTF-8 text.
const std::string kWasm("\0asm\x01\0\0\0\xff\xfe", 10);

// A function whose index.ts loads a Wasm module (module kind 4) of its own.
std::string wasmSeedOf(const std::string& slug) {
  // WriteEszip is given both modules in the same way, so the Wasm one has to be marked afterwards,
  // in the finished bytes.
  std::string bundle = standin::WriteEszip(
      {{"/src/index.ts", "await WebAssembly.instantiate(await Deno.readFile('m.wasm'));\n"},
       {"/src/m.wasm", kWasm}});
  // Patches the kind byte in place. 11 is the length of "/src/m.wasm", and the byte sits 17
  // further on from the path's end. find takes the first match, so the full path must not occur
  // earlier in the bundle; index.ts names just 'm.wasm'. Whoever renames the module must change
  // the 11 too.
  bundle[bundle.find("/src/m.wasm") + 11 + 17] = 4;
  return nlohmann::json{{"slug", slug}, {"eszip_base64", standin::Base64Encode(bundle)}}.dump();
}

// Joins the seeds into one JSON array in the order given, which tests rely on when they index
// stored(source).
std::string seedsOf(const std::vector<std::string>& slugs) {
  std::string json = "[";
  // The text starts as "[" with size 1, so the first seed gets no comma and each later one does.
  // No slugs at all give "[]".
  for (const auto& s : slugs) json += (json.size() > 1 ? "," : "") + seedOf(s);
  return json + "]";
}

// The lines of one successful download and of one successful deploy.
std::string downloaded(size_t i, size_t n, const std::string& slug, size_t files = 3) {
  // i counts from 1 and n is the number of functions listed, failed downloads included. The
  // default of 3 files fits seedOf and denoSeedOf; a function of another size must pass its own
  // count, such as 2 for the Wasm one.
  return "\n[" + std::to_string(i) + "/" + std::to_string(n) + "] Downloading: " + slug +
         "\n✅ Download successful (" + std::to_string(files) + " file(s))\n";
}
// n is the number of functions downloaded, not listed, and k counts within those. With gamma lost
// among five, delta downloads as [4/5] but deploys as [3/4]. A function that fails at the deploy
// stage still takes up its number.
std::string deployed(size_t k, size_t n, const std::string& slug) {
  return "\n[" + std::to_string(k) + "/" + std::to_string(n) + "] Deploying: " + slug +
         "\n✅ Deploy successful\n";
}
// Keeps the order and any duplicates of the list: {"alpha", "plain", "alpha"} gives "Found 3
// function(s)" and three lines.
std::string listed(const std::vector<std::string>& slugs) {
  std::string s = "✅ Found " + std::to_string(slugs.size()) + " function(s):\n";
  for (const auto& slug : slugs) s += "   - " + slug + "\n";
  return s;
}
// total counts the functions listed, ok those deployed, and failed adds up both stages. Three
// listed with one lacking index.ts give 3, 2, 1 although all three downloads succeeded.
std::string counts(size_t total, size_t ok, size_t failed) {
  return "   Total: " + std::to_string(total) +
         " function(s)\n   Successful: " + std::to_string(ok) +
         "\n   Failed: " + std::to_string(failed) + "\n";
}
// The title brings its own leading blank line and trailing newline. A report without failures
// leaves the whole block out, so callers add it only when a slug is expected in it.
std::string slugBlock(const std::string& title, const std::vector<std::string>& slugs) {
  std::string s = title;
  for (const auto& slug : slugs) s += "   - " + slug + "\n";
  return s;
}

// A stored function's files as (name, content), decoded.
std::vector<std::pair<std::string, std::string>> storedFiles(const nlohmann::json& fn) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& f : fn.at("files")) {
    // Content that is no valid base64 turns into "?", which differs from the seeded texts. A
    // broken upload then fails a comparison instead of ending the test by reading an empty
    // optional.
    files.emplace_back(
        f.at("name").get<std::string>(),
        standin::Base64Decode(f.at("content_base64").get<std::string>()).value_or("?"));
  }
  return files;
}

class TransferTest : public ::testing::Test {
 protected:
  TransferTest() : source({"--api-key", StandIn::kApiKey}), target({"--api-key", kTargetKey}) {}

  RunResult sync(std::vector<std::string> args, const std::string& sourceURL = "") {
    args.insert(args.begin(), "sync");
    for (const std::string& a :
         {std::string("--source-key"), std::string(StandIn::kApiKey), std::string("--source-url"),
          sourceURL.empty() ? source.url() : sourceURL, std::string("--target-key"),
          std::string(kTargetKey), std::string("--target-url"), target.url()}) {
      args.push_back(a);
    }
    return RunTarrow(args, {}, cwd.path());
  }

  // line must end in a newline of its own, which together with the next one makes the blank line
  // before the details. rest is counts(), followed by a slugBlock() when functions failed.
  std::string syncReport(const std::string& line, const std::string& rest) {
    return kRule + line + "\n📋 Sync Details:\n" + rest + "\n   Source: " + source.url() +
           "\n   Target: " + target.url() + "\n";
  }

  // Parses a snapshot taken at the time of the call, so a later deploy does not appear in a value
  // already held.
  nlohmann::json stored(StandIn& server) { return nlohmann::json::parse(server.StoredFunctions()); }

  // Takes the same optional sourceURL as sync(), since the banner shows the address the tool was
  // given. headline is the step 1 line that differs between --all and a single slug.
  std::string syncBanner(const std::string& headline, const std::string& sourceURL = "") {
    return "🔄 Starting Edge Functions sync\n   Source: " +
           (sourceURL.empty() ? source.url() : sourceURL) + "\n   Target: " + target.url() +
           "\n\n" + headline;
  }

  // Nothing may land in the working directory, and nothing may reach the target when nothing
  // was downloaded.
  void expectNoFiles() { EXPECT_EQ(DirectoryEntries(cwd.path()), std::vector<std::string>{}); }
  // Holds for a run in which nothing was deployable. The log is read for any request at all, so
  // even one with the wrong path or method would fail the test.
  void expectNoTraces() {
    expectNoFiles();
    EXPECT_EQ(target.Requests().size(), 0u);
  }

  StandIn source;
  StandIn target;
  TempDir cwd;
};

const std::string kSyncAll = "📋 Step 1/3: Getting all functions list from source...\n";
// In this mode no list is asked for. The line "Function: <slug>" follows directly, where --all
// would print the functions found.
const std::string kSyncSingle = "📋 Step 1/3: Preparing to sync single function...\n";
const std::string kSyncStep2 = "\n📥 Step 2/3: Downloading functions from source...\n";

TEST_F(TransferTest, SyncListAnswersThatEndTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body, out;
  } cases[] = {
      // No tip after a 401 for an instance source.
      {"401", 401, R"({"error":"Invalid API key"})",
       "❌ Failed to get functions list (status code: 401)\n{\"error\":\"Invalid API key\"}\n"},
      {"500, empty body", 500, "", "❌ Failed to get functions list (status code: 500)\n\n"},
      {"empty array", 200, "[]", "❌ No functions found\n"},
      {"null", 200, "null", "❌ No functions found\n"},
      {"object", 200, R"({"functions":[]})",
       "❌ Failed to parse functions list: cannot decode object into a list of functions\n"
       "Response: {\"functions\":[]}\n"},
      {"version as text", 200, R"([{"slug":"a","version":"3"}])",
       "❌ Failed to parse functions list: cannot decode string into field \"version\" of type "
       "int32 (function #1)\nResponse: [{\"slug\":\"a\",\"version\":\"3\"}]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's rule and log, so the answer below is the one served and the count
    // of one request belongs to this case alone.
    source.Reset();
    source.Override({.method = "GET", .path = kFunctionsPath, .status = c.status, .body = c.body});
    const RunResult r = sync({"--all"});
    // The comparison covers the whole output, so it also proves that step 2 is not announced after
    // a list that cannot be used.
    EXPECT_EQ(r.out, syncBanner(kSyncAll) + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    // One request means that the list is not asked for again after an error and that no body is
    // fetched.
    EXPECT_EQ(source.Requests().size(), 1u);
  }
  // The loop resets the source but not the target, so this one check covers the runs of all the
  // cases.
  expectNoTraces();
}

TEST_F(TransferTest, SyncListTransportFailures) {
  // Nothing listening: the transport error names the request.
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  // The second argument replaces the source's address in the command, and syncBanner needs the
  // same one, because the tool prints the address it was given.
  RunResult r = sync({"--all"}, closed);
  const std::string head = syncBanner(kSyncAll, closed) +
                           "❌ Failed to get functions list: list request failed: Get \"" + closed +
                           kFunctionsPath + "\": ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  // The reason after the address comes from the transport and is left open. What is fixed is its
  // shape: the first newline after the head is the last character of the output, so the error is a
  // single line and nothing follows it.
  EXPECT_EQ(r.out.find('\n', head.size()), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.status, 1);

  // The connection cut halfway through the list.
  source.Override(OverrideRule{.method = "GET", .path = kFunctionsPath}
                      .Body(R"([{"slug":"one"},{"slug":"two"}])")
                      .CutAfter(10));
  // The list is 31 bytes long and the connection ends after 10. The run must report a read failure
  // rather than try to parse the piece it got, which would give the "Failed to parse" text
  // instead.
  r = sync({"--all"});
  const std::string cut =
      syncBanner(kSyncAll) + "❌ Failed to get functions list: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, cut.size()), cut) << r.out;
  EXPECT_EQ(r.status, 1);
  expectNoTraces();
}

TEST_F(TransferTest, SyncAllCopiesEveryFunctionWhichThenDownloadsAlike) {
  const std::vector<std::string> slugs = {"alpha", "beta", "gamma"};
  source.SeedFunctions(seedsOf(slugs));
  // The name given here must have no effect: it would put one name on three functions. The check
  // further down that each stored name equals its slug depends on this argument.
  const RunResult r = sync({"--all", "--name", "ignored with --all"});
  EXPECT_EQ(r.out, syncBanner(kSyncAll) + listed(slugs) + kSyncStep2 + downloaded(1, 3, "alpha") +
                       downloaded(2, 3, "beta") + downloaded(3, 3, "gamma") +
                       "\n✅ Successfully downloaded 3/3 function(s)\n" + kStepThree +
                       deployed(1, 3, "alpha") + deployed(2, 3, "beta") + deployed(3, 3, "gamma") +
                       syncReport("🎉 Sync completed!\n", counts(3, 3, 0)));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);

  // Each deploy carries the slug as its name, verify_jwt on, the index.ts found in its folder,
  // and the files of the source with the folders the bundle gave them.
  // Deploys run side by side, so the target stores them in the order they arrive.
  nlohmann::json copied = stored(target);
  ASSERT_EQ(copied.size(), 3u) << copied.dump();
  // Sorting by slug makes copied[i] line up with slugs[i], which is written in alphabetical order.
  std::sort(copied.begin(), copied.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a.at("slug") < b.at("slug");
  });
  // The first function's files can stand for the others at index 1 and 2, because util.ts and
  // cors.ts do not depend on the slug. index.ts does, so it is compared separately below with the
  // source's own gamma.
  const auto original = storedFiles(stored(source)[0]);
  for (size_t i = 0; i < slugs.size(); ++i) {
    SCOPED_TRACE(slugs[i]);
    EXPECT_EQ(copied[i].at("slug"), slugs[i]);
    EXPECT_EQ(copied[i].at("name"), slugs[i]);
    EXPECT_EQ(copied[i].at("verify_jwt"), true);
    // The path is relative and has no leading slash, although the modules of a bundle are rooted
    // as "/src/...". The shared file likewise lands beside src as "_shared/cors.ts", not inside
    // it, so the import "../_shared/cors.ts" still resolves.
    EXPECT_EQ(copied[i].at("entrypoint_path"), "src/index.ts");
    const auto files = storedFiles(copied[i]);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].first, "src/index.ts");
    EXPECT_EQ(files[1].first, "src/util.ts");
    EXPECT_EQ(files[2].first, "_shared/cors.ts");
    EXPECT_EQ(files[1].second, original[1].second);
    EXPECT_EQ(files[2].second, original[2].second);
  }
  EXPECT_EQ(storedFiles(copied[2])[0].second, storedFiles(stored(source)[2])[0].second);

  // The copies download from the target as the originals do from the source: a second hop gives
  // the same contents.
  StandIn third({"--api-key", kTargetKey});
  const RunResult again =
      RunTarrow({"sync", "-s", "beta", "--source-key", kTargetKey, "--source-url", target.url(),
                 "--target-key", kTargetKey, "--target-url", third.url()},
                {}, cwd.path());
  EXPECT_EQ(again.status, 0) << again.out;
  const nlohmann::json hop = stored(third);
  ASSERT_EQ(hop.size(), 1u);
  const auto hopFiles = storedFiles(hop[0]);
  ASSERT_EQ(hopFiles.size(), 3u);
  const auto betaFiles = storedFiles(stored(source)[1]);
  // Compares contents alone, against the first source and not against the copy in between, so a
  // change made in either hop would show.
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(hopFiles[i].second, betaFiles[i].second);
  expectNoFiles();
}

// A Wasm module arrives byte for byte, beside the text files, whichever command copies it.
TEST_F(TransferTest, WasmModulesAreDeployedAsTheirBytes) {
  source.SeedFunctions("[" + wasmSeedOf("wasm") + "]");
  const RunResult r = sync({"-s", "wasm"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(downloaded(1, 1, "wasm", 2)), std::string::npos) << r.out;
  const nlohmann::json copied = stored(target);
  ASSERT_EQ(copied.size(), 1u);
  const auto files = storedFiles(copied[0]);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[1].first, "src/m.wasm");
  // Both sides are std::string with a length, so the comparison runs past the zero bytes at the
  // start and in the middle. EXPECT_TRUE keeps raw bytes out of the failure message.
  EXPECT_TRUE(files[1].second == kWasm);
  expectNoFiles();
}

TEST_F(TransferTest, SyncOneSlugUnderItsDisplayName) {
  source.SeedFunctions(seedsOf({"alpha", "beta"}));
  const RunResult r = sync({"-s", "beta", "-n", "Beta <Display>"});
  EXPECT_EQ(r.out, syncBanner(kSyncSingle) + "Function: beta\n" + kSyncStep2 +
                       downloaded(1, 1, "beta") + "\n✅ Successfully downloaded 1/1 function(s)\n" +
                       kStepThree + deployed(1, 1, "beta") +
                       syncReport("🎉 Sync completed!\n", counts(1, 1, 0)));
  EXPECT_EQ(r.status, 0);
  // No list request: only the body, with the source's key.
  const auto got = source.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, bodyPath("beta"));
  EXPECT_EQ(got[0].Header("apiKey"), StandIn::kApiKey);
  const auto deploys = target.Requests();
  ASSERT_EQ(deploys.size(), 1u);
  // The slug travels in the query and the display name in the body's metadata, so the name passed
  // with -n does not change where the function is stored.
  EXPECT_EQ(deploys[0].target, kDeployPath + "?slug=beta");
  EXPECT_EQ(deploys[0].Header("apiKey"), kTargetKey);
  EXPECT_NE(
      deploys[0].body.find(
          R"({"entrypoint_path":"src/index.ts","name":"Beta \u003cDisplay\u003e","verify_jwt":true})"),
      std::string::npos)
      << deploys[0].body;
}

// The failed body in the middle, with bodies fetched ahead on both sides of it.
TEST_F(TransferTest, SyncOneFailedDownloadAmongFive) {
  const std::vector<std::string> slugs = {"alpha", "beta", "gamma", "delta", "epsilon"};
  source.SeedFunctions(seedsOf(slugs));
  // The other four functions are still served from the seeds. gamma fails at the download, so it
  // drops out before step 3 and the deploys are numbered up to 4.
  source.Override({.method = "GET", .path = bodyPath("gamma"), .status = 404, .body = "not found"});
  const RunResult r = sync({"--all"});
  EXPECT_EQ(r.out,
            syncBanner(kSyncAll) + listed(slugs) + kSyncStep2 + downloaded(1, 5, "alpha") +
                downloaded(2, 5, "beta") +
                "\n[3/5] Downloading: gamma\n"
                "⚠️  Download failed: download failed (status code: 404): not found\n" +
                downloaded(4, 5, "delta") + downloaded(5, 5, "epsilon") +
                "\n✅ Successfully downloaded 4/5 function(s)\n" + kStepThree +
                deployed(1, 4, "alpha") + deployed(2, 4, "beta") + deployed(3, 4, "delta") +
                deployed(4, 4, "epsilon") +
                syncReport("⚠️  Sync partially completed\n",
                           counts(5, 4, 1) + slugBlock("\n❌ Failed to download:\n", {"gamma"})));
  EXPECT_EQ(r.status, 1);
  // A failed download must not keep the others from being copied, although the run as a whole ends
  // with status 1.
  EXPECT_EQ(stored(target).size(), 4u);
}

TEST_F(TransferTest, SyncDeploysThatFail) {
  struct Case {
    const char* name;
    int status;
    std::string body, line;
    // Empty means that the answer is sent whole. In the last case 3 of the 11 bytes of {"ok":true}
    // go out, which is where the "8 bytes remaining" in the expected text comes from.
    std::optional<size_t> cutAfter{};
  } cases[] = {
      {"500", 500, R"({"error":"boom"})",
       "⚠️  Deploy failed (status code: 500)\n{\"error\":\"boom\"}\n"},
      // Only 200 and 201 count as deployed.
      {"202", 202, "accepted", "⚠️  Deploy failed (status code: 202)\naccepted\n"},
      {"204", 204, "", "⚠️  Deploy failed (status code: 204)\n\n"},
      // The target took the function, but its answer broke off: still a failure, which says so.
      {"201 cut", 201, R"({"ok":true})",
       "⚠️  Deploy failed: failed to read response: transfer closed with 8 bytes remaining to "
       "read (the target answered 201 Created, then the answer broke off: the function may be "
       "deployed)\n",
       3},
  };
  source.SeedFunctions(seedsOf({"alpha", "beta"}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    target.Reset();
    // Times(0) lets the rule answer both deploys of the run and not just the first, so alpha and
    // beta fail with the same text.
    target.Override(OverrideRule{.method = "POST",
                                 .path = kDeployPath,
                                 .status = c.status,
                                 .body = c.body,
                                 .cutAfter = c.cutAfter}
                        .Times(0));
    const RunResult r = sync({"--all"});
    EXPECT_EQ(
        r.out,
        syncBanner(kSyncAll) + listed({"alpha", "beta"}) + kSyncStep2 + downloaded(1, 2, "alpha") +
            downloaded(2, 2, "beta") + "\n✅ Successfully downloaded 2/2 function(s)\n" +
            kStepThree + "\n[1/2] Deploying: alpha\n" + c.line + "\n[2/2] Deploying: beta\n" +
            c.line +
            syncReport("⚠️  Sync partially completed\n",
                       counts(2, 0, 2) + slugBlock("\n❌ Failed to deploy:\n", {"alpha", "beta"})));
    EXPECT_EQ(r.status, 1);
    // Two requests for two functions: the first failure does not stop the second deploy, and
    // neither is tried again.
    EXPECT_EQ(target.Requests().size(), 2u);
  }
}

TEST_F(TransferTest, SyncToATargetThatIsNotThere) {
  source.SeedFunctions(seedsOf({"alpha"}));
  const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
  const RunResult r =
      RunTarrow({"sync", "-s", "alpha", "--source-key", StandIn::kApiKey, "--source-url",
                 source.url(), "--target-key", kTargetKey, "--target-url", closed},
                {}, cwd.path());
  const std::string line = "\n[1/1] Deploying: alpha\n⚠️  Deploy failed: ";
  // Remembers where the failed deploy starts, so the search for the request's name below cannot
  // match something printed earlier.
  const size_t at = r.out.find(line);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Post \"" + closed + kDeployPath + "?slug=alpha\": ", at), std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\n📋 Sync Details:\n" + counts(1, 0, 1) +
                              slugBlock("\n❌ Failed to deploy:\n", {"alpha"}) +
                              "\n   Source: " + source.url() + "\n   Target: " + closed + "\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
}

TEST_F(TransferTest, SyncFunctionWithoutIndexTsAndASlugListedTwice) {
  source.SeedFunctions("[" + seedOf("alpha") + R"(,{"slug":"plain","files":[
      {"name":"main.ts","content":"Deno.serve(() => new Response(''));\n"},
      {"name":"Index.ts","content":"// not the entrypoint: another letter case\n"}]}])");
  // Replaces the list but not the bodies: both entries for alpha are downloaded from the same
  // seeded function.
  source.Override({.method = "GET",
                   .path = kFunctionsPath,
                   .body = R"([{"slug":"alpha"},{"slug":"plain"},{"slug":"alpha"}])"});
  // The failure of "plain" lies between two deploys of alpha, so the output shows both that it
  // keeps its number, [2/3], and that the run goes on after it.
  const RunResult r = sync({"--all"});
  EXPECT_EQ(
      r.out,
      syncBanner(kSyncAll) + listed({"alpha", "plain", "alpha"}) + kSyncStep2 +
          downloaded(1, 3, "alpha") + downloaded(2, 3, "plain", 2) + downloaded(3, 3, "alpha") +
          "\n✅ Successfully downloaded 3/3 function(s)\n" + kStepThree + deployed(1, 3, "alpha") +
          "\n[2/3] Deploying: plain\n⚠️  index.ts file not found\n" + deployed(3, 3, "alpha") +
          syncReport("⚠️  Sync partially completed\n",
                     counts(3, 2, 1) + slugBlock("\n❌ Failed to deploy:\n", {"plain"})));
  EXPECT_EQ(r.status, 1);
  // The function without an entrypoint never reaches the target; the twice-listed one goes twice.
  const auto got = target.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, kDeployPath + "?slug=alpha");
  EXPECT_EQ(got[1].target, kDeployPath + "?slug=alpha");
}

TEST_F(TransferTest, SyncHostileSlugsEachOnTheirOwn) {
  // Listed slugs are the source's to choose; they stay inside their URL segment or query value
  // on both sides and never become paths on disk.
  source.SeedFunctions(seedsOf({"../x", "a?b", "a/b"}));
  // The last slug is listed but not seeded, so its body meets a 404. Its "&x=1" would become a
  // second query parameter if it were put into a URL unescaped.
  source.Override(
      {.method = "GET",
       .path = kFunctionsPath,
       .body = R"([{"slug":"../x"},{"slug":"a?b"},{"slug":"a/b"},{"slug":"missing&x=1"}])"});
  const RunResult r = sync({"--all"});
  EXPECT_NE(
      r.out.find(downloaded(1, 4, "../x") + downloaded(2, 4, "a?b") + downloaded(3, 4, "a/b") +
                 "\n[4/4] Downloading: missing&x=1\n⚠️  Download failed: download failed "
                 "(status code: 404): "),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(
      syncReport("⚠️  Sync partially completed\n",
                 counts(4, 3, 1) + slugBlock("\n❌ Failed to download:\n", {"missing&x=1"}))))
      << r.out;
  EXPECT_EQ(r.status, 1);

  // Requests run side by side: which one arrives first is not fixed, what arrives is.
  std::vector<std::string> bodies, deploys;
  for (const auto& q : source.Requests()) bodies.push_back(q.target);
  for (const auto& q : target.Requests()) deploys.push_back(q.target);
  std::sort(bodies.begin(), bodies.end());
  std::sort(deploys.begin(), deploys.end());
  // Sorting puts the list request first, since its path is a prefix of the others. The slashes and
  // question marks must arrive as %2F and %3F: an unescaped "../x" would name another path, and
  // "a?b" would end the path at "a".
  EXPECT_EQ(bodies, (std::vector<std::string>{kFunctionsPath, bodyPath("..%2Fx"), bodyPath("a%2Fb"),
                                              bodyPath("a%3Fb"), bodyPath("missing%26x%3D1")}));
  // Three deploys for four listed slugs, as the one that failed to download is not sent.
  EXPECT_EQ(deploys,
            (std::vector<std::string>{kDeployPath + "?slug=..%2Fx", kDeployPath + "?slug=a%2Fb",
                                      kDeployPath + "?slug=a%3Fb"}));
  std::vector<std::string> slugs;
  for (const auto& fn : stored(target)) slugs.push_back(fn.at("slug").get<std::string>());
  std::sort(slugs.begin(), slugs.end());
  // The target reads the slugs back in their original form, so the escaping is undone exactly once
  // on the way. "a/b" sorts before "a?b" because "/" comes before "?" in ASCII.
  EXPECT_EQ(slugs, (std::vector<std::string>{"../x", "a/b", "a?b"}));
  expectNoFiles();
}

// Without Deno anywhere, a function the built-in reader takes is copied as ever; one it leaves to
// Deno fails with the text of a missing Deno, and no script is written for either.
TEST_F(TransferTest, SyncWithoutDeno) {
  source.SeedFunctions("[" + seedOf("alpha") + "," + denoSeedOf("beta") + "]");
  TempDir tmp;
  // PATH is cut down to the system folders, and the test depends on there being no deno in them.
  // TMPDIR points to a folder of its own, so a script left behind would be found there and not
  // among other programs' files.
  const RunResult r =
      RunTarrow({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", source.url(),
                 "--target-key", kTargetKey, "--target-url", target.url()},
                {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path()}}, cwd.path());
  // Nothing follows "Stderr: " because the process never started and so wrote nothing. The
  // function that fails is the second, which shows that alpha was read without looking for Deno.
  EXPECT_EQ(r.out,
            syncBanner(kSyncAll) + listed({"alpha", "beta"}) + kSyncStep2 +
                downloaded(1, 2, "alpha") + "\n[2/2] Downloading: beta\n" +
                "⚠️  Download failed: failed to parse eszip: failed to execute eszip "
                "parsing: exec: \"deno\": executable file not found in $PATH\nStderr: \n" +
                "\n✅ Successfully downloaded 1/2 function(s)\n" + kStepThree +
                deployed(1, 1, "alpha") +
                syncReport("⚠️  Sync partially completed\n",
                           counts(2, 1, 1) + slugBlock("\n❌ Failed to download:\n", {"beta"})));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{});
  expectNoFiles();
}

// --- migrate -------------------------------------------------------------------------------

class MigrateTest : public TransferTest {
 protected:
  MigrateTest() : cloud({"--api-key", "unused", "--management-token", StandIn::kManagementToken}) {}

  RunResult migrate(std::vector<std::string> args,
                    const std::string& token = StandIn::kManagementToken) {
    args.insert(args.begin(), "migrate");
    for (const std::string& a :
         {std::string("--source-ref"), std::string(kProjectRef), std::string("--source-token"),
          token, std::string("--target-key"), std::string(kTargetKey), std::string("--target-url"),
          target.url()}) {
      args.push_back(a);
    }
    return RunWithManagement(cloud.url(), args, {}, cwd.path());
  }

  // The source is shown as a project reference and not as an address, so the banner does not
  // reveal where the management requests really go.
  std::string migrateBanner(const std::string& headline) {
    return std::string("🚀 Starting Edge Functions migration\n   Source project: ") + kProjectRef +
           " (Korvanta Cloud)\n   Target: " + target.url() + "\n\n" + headline;
  }

  StandIn cloud;
};

const std::string kMigrateAll = "📋 Step 1/3: Getting all functions list...\n";
const std::string kMigrateSingle = "📋 Step 1/3: Preparing to migrate single function...\n";
const std::string kMigrateStep2 = "\n📥 Step 2/3: Downloading functions...\n";

TEST_F(MigrateTest, ListAnswersThatEndTheRun) {
  struct Case {
    const char* name;
    int status;
    std::string body, out;
  } cases[] = {
      {"401 brings the token tips after the body", 401, R"({"message":"Unauthorized"})",
       "❌ Failed to get functions list (status code: 401)\n{\"message\":\"Unauthorized\"}\n" +
           kTokenTips},
      {"403 brings none", 403, "forbidden",
       "❌ Failed to get functions list (status code: 403)\nforbidden\n"},
      {"empty array", 200, "[]", "❌ No functions found\n"},
      {"null", 200, " null ", "❌ No functions found\n"},
      {"slug that is not text", 200, R"([{"slug":"a"},{"slug":7}])",
       "❌ Failed to parse functions list: cannot decode number into field \"slug\" of type "
       "string (function #2)\nResponse: [{\"slug\":\"a\"},{\"slug\":7}]\n"},
      {"element that is not an object", 200, R"(["a"])",
       "❌ Failed to parse functions list: cannot decode string into function #1\n"
       "Response: [\"a\"]\n"},
      {"two values", 200, "[] []",
       "❌ Failed to parse functions list: " /* decoder text checked below */},
  };
  // " null " with spaces around it counts as an empty list, while "[] []" is an error, so white
  // space may follow the value but a second value may not. Positions in the messages count from 1:
  // the 7 in the second record is reported as function #2.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cloud.Reset();
    cloud.Override({.method = "GET", .path = kProjectPath, .status = c.status, .body = c.body});
    const RunResult r = migrate({"--all"});
    const std::string want = migrateBanner(kMigrateAll) + c.out;
    // The decoder's own wording is left open here. The start of the line is checked, and then that
    // the whole response is still echoed after it.
    if (std::string(c.name) == "two values") {
      EXPECT_EQ(r.out.substr(0, want.size()), want) << r.out;
      EXPECT_NE(r.out.find("\nResponse: [] []\n"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, want);
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(cloud.Requests().size(), 1u);
  }
  expectNoTraces();
}

TEST_F(MigrateTest, WrongTokenIsRefusedByTheCloud) {
  const RunResult r = migrate({"--all"}, "not-the-token");
  EXPECT_EQ(r.out, migrateBanner(kMigrateAll) +
                       "❌ Failed to get functions list (status code: 401)\n"
                       "{\"message\":\"Unauthorized\"}\n" +
                       kTokenTips);
  EXPECT_EQ(r.status, 1);
  const auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "GET");
  EXPECT_EQ(got[0].target, kProjectPath);
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer not-the-token");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  // The management API is asked with the bearer token alone; the target's key, which is also on
  // the command line, must not reach the cloud.
  EXPECT_EQ(got[0].Header("apiKey"), std::nullopt);

  // An empty token still sends the header, with the word and nothing after it.
  cloud.Reset();
  EXPECT_EQ(migrate({"--all"}, "").status, 1);
  const auto empty = cloud.Requests();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Header("Authorization"), "Bearer");
}

TEST_F(MigrateTest, SingleFunctionWhoseBodyIsRefused) {
  // No list request, and no tip after a 401 on the body.
  cloud.Override({.method = "GET",
                  .path = kProjectPath + "/hello/body",
                  .status = 401,
                  .body = R"({"message":"Unauthorized"})"});
  const RunResult r = migrate({"-s", "hello", "--name", "Hello"});
  // The status is part of the message here, "Download failed (status code: 401)", where sync
  // prints "Download failed: download failed (status code: 404)". The two commands word the same
  // failure differently, so their expected texts cannot be shared.
  EXPECT_EQ(r.out,
            migrateBanner(kMigrateSingle) + "Function: hello\n" + kMigrateStep2 +
                "\n[1/1] Downloading: hello\n"
                "⚠️  Download failed (status code: 401): {\"message\":\"Unauthorized\"}\n" +
                kAllFailed);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  const auto got = cloud.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].target, kProjectPath + "/hello/body");
  EXPECT_EQ(got[0].Header("Authorization"), std::string("Bearer ") + StandIn::kManagementToken);
  expectNoTraces();
}

TEST_F(MigrateTest, HostileSlugsStayInsideTheirSegment) {
  // Extra members of any type are passed over, as are records with a missing or null slug (they
  // name no function); "." and ".." fail on their own before any request. No function is stored,
  // so every other body request meets the cloud's 404, each on its own line.
  cloud.Override({.method = "GET", .path = kProjectPath, .body = R"([
      {"slug":"../x","id":1,"tags":["a",{"b":null}],"meta":{"slug":5}},
      {"slug":"a?b"},{"slug":"a/b"},{"SLUG":"upper"},{"name":"none"},null,{"slug":null},
      {"slug":"."},{"slug":".."}])"});
  const RunResult r = migrate({"--all", "--name", "ignored"});
  const std::string notFound =
      "⚠️  Download failed (status code: 404): {\"message\":\"Function not found\"}\n";
  // Six of the nine records remain. "SLUG" is accepted as the member's name in capitals, the
  // nested "meta" slug is ignored, and the three records without a usable slug disappear before
  // counting, so the numbering runs to 6 without gaps.
  const std::vector<std::string> slugs = {"../x", "a?b", "a/b", "upper", ".", ".."};
  std::string want = migrateBanner(kMigrateAll) + "✅ Found 6 function(s):\n";
  for (const auto& s : slugs) want += "   - " + s + "\n";
  want += kMigrateStep2;
  for (size_t i = 0; i < slugs.size(); ++i) {
    want += "\n[" + std::to_string(i + 1) + "/6] Downloading: " + slugs[i] + "\n";
    // These two cannot be protected by escaping, since a dot needs none and a URL segment of "."
    // or ".." may be resolved away. They are refused with a message of their own but still take up
    // their places in the output.
    if (slugs[i] == "." || slugs[i] == "..") {
      want += "⚠️  Download failed: invalid function slug \"" + slugs[i] +
              "\": a function slug cannot be \".\" or \"..\"\n";
    } else {
      want += notFound;
    }
  }
  EXPECT_EQ(r.out, want + kAllFailed);
  EXPECT_EQ(r.status, 1);

  const auto got = cloud.Requests();
  // One list request and four bodies: "." and ".." send nothing.
  ASSERT_EQ(got.size(), 5u);
  // The bodies are fetched side by side: which arrives first is not fixed, what arrives is.
  std::vector<std::string> targets = {"..%2Fx", "a%3Fb", "a%2Fb", "upper"};
  std::vector<std::string> asked;
  // Starts at 1 because the list request comes first: the slugs, and with them the body requests,
  // are not known before it is answered.
  for (size_t i = 1; i < got.size(); ++i) asked.push_back(got[i].target);
  for (std::string& t : targets) t = kProjectPath + "/" + t + "/body";
  std::sort(targets.begin(), targets.end());
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, targets);
  expectNoTraces();
}

TEST_F(MigrateTest, BodyRequestCutOff) {
  cloud.Override(OverrideRule{.method = "GET", .path = kProjectPath + "/hello/body"}
                     .Body(std::string(4096, 'x'))
                     .CutAfter(100));
  const RunResult r = migrate({"-s", "hello"});
  const std::string head =
      migrateBanner(kMigrateSingle) + "Function: hello\n" + kMigrateStep2 +
      "\n[1/1] Downloading: hello\n⚠️  Download failed: failed to read response: ";
  EXPECT_EQ(r.out.substr(0, head.size()), head) << r.out;
  EXPECT_TRUE(r.out.ends_with(kAllFailed)) << r.out;
  EXPECT_EQ(r.status, 1);
  expectNoTraces();
}

TEST_F(MigrateTest, ThousandsOfFunctions) {
  constexpr int kCount = 2000;
  std::string list = "[";
  for (int i = 0; i < kCount; ++i)
    list += (i ? ",{\"slug\":\"f" : "{\"slug\":\"f") + std::to_string(i) + "\"}";
  list += "]";
  // Only the list is supplied and no function is stored, so each of the 2000 body requests ends in
  // a 404 and the run goes through all of its failures.
  cloud.Override({.method = "GET", .path = kProjectPath, .body = list});
  const RunResult r = migrate({"--all"});
  EXPECT_NE(r.out.find("✅ Found 2000 function(s):\n   - f0\n"), std::string::npos);
  EXPECT_NE(
      r.out.find("\n[2000/2000] Downloading: f1999\n⚠️  Download failed (status code: 404)"),
      std::string::npos);
  EXPECT_TRUE(r.out.ends_with(kAllFailed));
  EXPECT_EQ(r.status, 1);
  // The list request plus one request per function, 2001 in all: a failed body is not asked for
  // twice, and none is skipped however long the list is.
  EXPECT_EQ(cloud.Requests().size(), kCount + 1u);
  expectNoTraces();
}

TEST_F(MigrateTest, EveryFunctionOfTheProject) {
  cloud.SeedFunctions(seedsOf({"alpha", "beta"}));
  const RunResult r = migrate({"--all", "-n", "ignored"});
  EXPECT_EQ(r.out, migrateBanner(kMigrateAll) + listed({"alpha", "beta"}) + kMigrateStep2 +
                       downloaded(1, 2, "alpha") + downloaded(2, 2, "beta") +
                       "\n✅ Successfully downloaded 2/2 function(s)\n" + kStepThree +
                       deployed(1, 2, "alpha") + deployed(2, 2, "beta") + kRule +
                       "🎉 Migration completed!\n\n📋 Migration Details:\n" + counts(2, 2, 0) +
                       "\n   Source: " + kProjectRef +
                       " (Korvanta Cloud)\n   Target: " + target.url() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const auto got = cloud.Requests();
  // The list is at index 0, as above, so the two remaining entries must be the bodies.
  ASSERT_EQ(got.size(), 3u);
  // The two bodies are fetched side by side: either may arrive first.
  std::vector<std::string> bodies = {got[1].target, got[2].target};
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies,
            (std::vector<std::string>{kProjectPath + "/alpha/body", kProjectPath + "/beta/body"}));
  for (const auto& q : got) {
    EXPECT_EQ(q.Header("Authorization"), std::string("Bearer ") + StandIn::kManagementToken);
  }
  nlohmann::json copied = stored(target);
  ASSERT_EQ(copied.size(), 2u);
  std::sort(copied.begin(), copied.end(), [](const nlohmann::json& a, const nlohmann::json& b) {
    return a.at("slug") < b.at("slug");
  });
  EXPECT_EQ(copied[1].at("name"), "beta");
  EXPECT_EQ(copied[1].at("entrypoint_path"), "src/index.ts");
  // index.ts is the file to compare because it contains the slug. A mix-up between alpha and beta
  // would go unnoticed in the other two files.
  EXPECT_EQ(storedFiles(copied[1])[0].second, storedFiles(stored(cloud)[1])[0].second);
  expectNoFiles();
}

TEST_F(MigrateTest, OneFunctionUnderItsDisplayName) {
  cloud.SeedFunctions(seedsOf({"alpha"}));
  const RunResult r = migrate({"-s", "alpha", "--name", "Alpha One"});
  EXPECT_EQ(r.out, migrateBanner(kMigrateSingle) + "Function: alpha\n" + kMigrateStep2 +
                       downloaded(1, 1, "alpha") + "\n✅ Successfully downloaded 1/1 function(s)\n" +
                       kStepThree + deployed(1, 1, "alpha") + kRule +
                       "🎉 Migration completed!\n\n📋 Migration Details:\n" + counts(1, 1, 0) +
                       "\n   Source: " + kProjectRef +
                       " (Korvanta Cloud)\n   Target: " + target.url() + "\n");
  EXPECT_EQ(r.status, 0);
  // A single slug needs no list, so the one request is for the body.
  EXPECT_EQ(cloud.Requests().size(), 1u);
  const nlohmann::json copied = stored(target);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(copied[0].at("name"), "Alpha One");
  EXPECT_EQ(copied[0].at("verify_jwt"), true);
}

TEST_F(MigrateTest, WasmModulesAreDeployedAsTheirBytes) {
  cloud.SeedFunctions("[" + wasmSeedOf("wasm") + "]");
  const RunResult r = migrate({"-s", "wasm"});
  EXPECT_EQ(r.status, 0) << r.out;
  const nlohmann::json copied = stored(target);
  ASSERT_EQ(copied.size(), 1u);
  const auto files = storedFiles(copied[0]);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(files[1].second == kWasm);
}

TEST_F(MigrateTest, BundlesThatCannotBeUnpacked) {
  // A body that is no bundle, then a bundle without a single source file: both fail on their
  // own, only the first with the Deno tip, while the third function still arrives.
  cloud.SeedFunctions("[" + seedOf("good") + R"(,{"slug":"empty","files":[]}])");
  // Fixes the order garbage, empty, good, so both failures come before the function that succeeds.
  // "garbage" is not among the seeds; the rule below supplies its body.
  cloud.Override({.method = "GET",
                  .path = kProjectPath,
                  .body = R"([{"slug":"garbage"},{"slug":"empty"},{"slug":"good"}])"});
  cloud.Override(
      {.method = "GET", .path = kProjectPath + "/garbage/body", .body = "<html>oops</html>"});
  const RunResult r = migrate({"--all"});
  const std::string tip = "Tip: Please ensure Deno is installed locally (https://deno.com)\n";
  // Stops after "parsing: " because what follows depends on how the reader fails. The text from
  // there up to "Stderr: " and its contents are left open.
  const std::string garbage =
      "\n[1/3] Downloading: garbage\n⚠️  Failed to parse ESZIP: failed to execute eszip "
      "parsing: ";
  const size_t at = r.out.find(garbage);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nStderr: ", at), std::string::npos) << r.out;
  // Ties the pieces together without a gap: the tip ends garbage's block, and "No files found" is
  // followed directly by the third download, so the empty bundle brings no tip. The good function
  // is then deployed as [1/1].
  EXPECT_NE(
      r.out.find(tip + "\n[2/3] Downloading: empty\n⚠️  No files found\n" +
                     downloaded(3, 3, "good") + "\n✅ Successfully downloaded 1/3 function(s)\n" +
                     kStepThree + deployed(1, 1, "good"),
                 at),
      std::string::npos)
      << r.out;
  EXPECT_TRUE(r.out.ends_with(
      kRule + "⚠️  Migration partially completed\n\n📋 Migration Details:\n" +
      counts(3, 1, 2) + slugBlock("\n❌ Failed to download:\n", {"garbage", "empty"}) +
      "\n   Source: " + kProjectRef + " (Korvanta Cloud)\n   Target: " + target.url() + "\n"))
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(stored(target).size(), 1u);
}

TEST_F(MigrateTest, WithoutDeno) {
  cloud.SeedFunctions("[" + denoSeedOf("alpha") + "," + seedOf("beta") + "]");
  TempDir tmp;
  // Calls the harness directly because migrate() passes an empty environment, and here PATH and
  // TMPDIR have to be replaced.
  const RunResult r = RunWithManagement(
      cloud.url(),
      {"migrate", "--all", "--source-ref", kProjectRef, "--source-token", StandIn::kManagementToken,
       "--target-key", kTargetKey, "--target-url", target.url()},
      {{"PATH", "/usr/bin:/bin"}, {"TMPDIR", tmp.path()}}, cwd.path());
  const std::string tip = "Tip: Please ensure Deno is installed locally (https://deno.com)\n";
  // The same missing Deno as in SyncWithoutDeno, but migrate words it differently and adds the tip
  // after it. beta, read without Deno, follows at once.
  EXPECT_NE(
      r.out.find("\n[1/2] Downloading: alpha\n⚠️  Failed to parse ESZIP: failed to execute "
                 "eszip parsing: exec: \"deno\": executable file not found in "
                 "$PATH\nStderr: \n" +
                 tip + downloaded(2, 2, "beta") + "\n✅ Successfully downloaded 1/2 function(s)\n" +
                 kStepThree + deployed(1, 1, "beta")),
      std::string::npos)
      << r.out;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{});
  expectNoFiles();
}

}  // namespace
}  // namespace tarrow::test

namespace tarrow::test {
namespace {

// sync runs with a `deno` first on PATH that notes each start and hands over to the real one, and
// a TMPDIR of their own, which must be empty afterwards.
class OneDenoTest : public TransferTest {
 protected:
  // The folder bin holds both the wrapper script and the file "starts" it writes to, so the record
  // outlives the processes and covers all the runs of one test.
  OneDenoTest() {
    const char* path = std::getenv("PATH");
    const std::string inner = path ? path : "/usr/bin:/bin";
    // $$ is the shell's process id, and exec replaces the shell without changing it, so the number
    // noted is that of Deno itself and can be signalled. PATH is set back to the inner value
    // first; otherwise exec would find this script again and loop. The paths stand in single
    // quotes, so they must not contain one.
    bin.Write("deno", "#!/bin/sh\necho $$ >> '" + (bin / "starts") + "'\nPATH='" + inner +
                          "' exec deno \"$@\"\n");
    ::chmod((bin / "deno").c_str(), 0755);
    // bin goes in front so that the wrapper is found before any real deno, while the other
    // programs are still found through the inner PATH.
    env = {{"PATH", bin.path() + ":" + inner}, {"TMPDIR", tmp.path()}};
  }
  // Runs before the members are destroyed, so tmp still exists when it is listed. Each test of
  // this fixture thus also checks that its runs left no script behind, without saying so itself.
  ~OneDenoTest() override { EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{}); }

  std::vector<std::string> syncArgs() {
    return {"sync",       "--all",        "--source-key", StandIn::kApiKey, "--source-url",
            source.url(), "--target-key", kTargetKey,     "--target-url",   target.url()};
  }
  // The process ids of the Deno processes started, in order.
  std::vector<pid_t> denos() {
    std::vector<pid_t> pids;
    // The file does not exist until the first start, so value_or("") makes a run without Deno give
    // an empty list and starts() return 0.
    std::istringstream text(bin.Read("starts").value_or(""));
    for (pid_t pid; text >> pid;) pids.push_back(pid);
    return pids;
  }
  size_t starts() { return denos().size(); }
  // Polls the stand-in's log until n requests are held back (at most a minute).
  static bool heldCount(StandIn& server, size_t n) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      size_t held = 0;
      for (const Recorded& r : server.Requests()) held += r.waiting;
      // More than n held at this moment counts as a failure, so heldCount(server, 4) is false if a
      // poll finds five. It returns at the first poll that reaches n and cannot see a request that
      // comes later; mostInFlight covers that afterwards from the log.
      if (held >= n) return held == n;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Each recorded request carries the number open when it was logged, itself included, so requests
  // that go strictly one after another give 1. An empty log gives 0.
  static size_t mostInFlight(StandIn& server) {
    size_t most = 0;
    for (const Recorded& r : server.Requests()) most = std::max(most, r.inFlight);
    return most;
  }

  TempDir bin;
  TempDir tmp;
  Env env;
};

// Bundles the built-in reader takes start no Deno at all.
TEST_F(OneDenoTest, BuiltInReaderStartsNoDeno) {
  const std::vector<std::string> slugs = {"a", "b", "c"};
  source.SeedFunctions(seedsOf(slugs));
  const RunResult r = RunTarrow(syncArgs(), env, cwd.path());
  EXPECT_EQ(r.out, syncBanner(kSyncAll) + listed(slugs) + kSyncStep2 + downloaded(1, 3, "a") +
                       downloaded(2, 3, "b") + downloaded(3, 3, "c") +
                       "\n✅ Successfully downloaded 3/3 function(s)\n" + kStepThree +
                       deployed(1, 3, "a") + deployed(2, 3, "b") + deployed(3, 3, "c") +
                       syncReport("🎉 Sync completed!\n", counts(3, 3, 0)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(starts(), 0u);
}

// Twenty functions, the fourth and the twelfth in bundles only Deno reads: one Deno for both.
TEST_F(OneDenoTest, TwentyFunctionsOneDeno) {
  std::vector<std::string> slugs;
  for (int i = 0; i < 20; ++i) slugs.push_back("fn-" + std::to_string(i));
  std::string seeds = "[";
  for (int i = 0; i < 20; ++i) {
    // The index counts from 0, so 3 and 11 are the fourth and the twelfth. Functions the built-in
    // reader takes lie before, between and after them, so the one Deno has to stay usable across a
    // gap of seven others.
    seeds += (i ? "," : "") + ((i == 3 || i == 11) ? denoSeedOf(slugs[i]) : seedOf(slugs[i]));
  }
  source.SeedFunctions(seeds + "]");
  const RunResult r = RunTarrow(syncArgs(), env, cwd.path());
  std::string want = syncBanner(kSyncAll) + listed(slugs) + kSyncStep2;
  for (size_t i = 0; i < 20; ++i) want += downloaded(i + 1, 20, slugs[i]);
  want += "\n✅ Successfully downloaded 20/20 function(s)\n" + kStepThree;
  for (size_t i = 0; i < 20; ++i) want += deployed(i + 1, 20, slugs[i]);
  EXPECT_EQ(r.out, want + syncReport("🎉 Sync completed!\n", counts(20, 20, 0)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(starts(), 1u);
  // An upper bound only: nothing is held back here, so the downloads may finish too quickly for
  // four to overlap. The deploys are different, as any overlap at all would raise their maximum
  // above 1.
  EXPECT_LE(mostInFlight(source), kInFlightLimit);
  EXPECT_EQ(mostInFlight(target), 1u);
}

// A bundle that kills the reader fails alone, with the very text a run on it alone gives; a fresh
// Deno serves the rest.
TEST_F(OneDenoTest, ReaderPanicOnTheSecondOfFour) {
  // The second module's two bytes are not valid UTF-8, which is what brings the reader down.
  const std::string panicking =
      standin::WriteEszip({{"/src/a.ts", "ok"}, {"/src/b.ts", "\xff\xfe"}});
  source.SeedFunctions("[" + seedOf("a") + R"(,{"slug": "b", "eszip_base64": ")" +
                       standin::Base64Encode(panicking) + "\"}," + denoSeedOf("c") + "," +
                       denoSeedOf("d") + "]");
  // Runs the same bundle in the test's own process to obtain the expected text, so the test does
  // not depend on the wording of the installed Deno. The ASSERT that follows must come before
  // error() is read.
  const auto alone = bundle::ParseESZIP(panicking, utils::Environment::OfProcess());
  ASSERT_FALSE(alone.ok());
  const RunResult r = RunTarrow(syncArgs(), env, cwd.path());
  EXPECT_EQ(r.out, syncBanner(kSyncAll) + listed({"a", "b", "c", "d"}) + kSyncStep2 +
                       downloaded(1, 4, "a") + "\n[2/4] Downloading: b\n" +
                       "⚠️  Download failed: failed to parse eszip: " + alone.error().text() +
                       "\n" + downloaded(3, 4, "c") + downloaded(4, 4, "d") +
                       "\n✅ Successfully downloaded 3/4 function(s)\n" + kStepThree +
                       deployed(1, 3, "a") + deployed(2, 3, "c") + deployed(3, 3, "d") +
                       syncReport("⚠️  Sync partially completed\n",
                                  counts(4, 3, 1) + slugBlock("\n❌ Failed to download:\n", {"b"})));
  EXPECT_EQ(r.status, 1);
  // "a" needs no Deno. The first one ends on "b", and the second serves both "c" and "d".
  EXPECT_EQ(starts(), 2u);
}

// A Deno that dies while it waits for the second of four bundles (killed from outside, as a crash
// would end it) fails that function alone, with the text a run ended that way gives; a fresh
// Deno serves the rest.
TEST_F(OneDenoTest, DenoKilledOnTheSecondOfFour) {
  source.SeedFunctions("[" + denoSeedOf("a") + "," + denoSeedOf("b") + "," + denoSeedOf("c") + "," +
                       denoSeedOf("d") + "]");
  // Holding b's body keeps Deno idle after "a", which gives the test a moment at which it is
  // certainly running and waiting.
  source.Hold("GET", bodyPath("b"));
  LiveTarrow t(syncArgs(), env, Stdout::Pipe, cwd.path());
  ASSERT_TRUE(t.ReadUntil("[2/4] Downloading: b\n"));
  ASSERT_TRUE(heldCount(source, 1));
  // Has to hold before denos()[0] is used: an empty list would be read out of range, and the
  // signal must go to the process this run started.
  ASSERT_EQ(denos().size(), 1u);
  ASSERT_EQ(::kill(denos()[0], SIGKILL), 0);
  // Released only after the kill, so that the body of "b" arrives when its reader is already gone.
  // In the other order Deno might finish "b" first and die on another function.
  source.Release("GET", bodyPath("b"));
  const RunResult r = t.Finish();
  // "signal: killed" reports how the process ended, and nothing follows "Stderr: " because a
  // killed process has no chance to write. The failure stays with "b", although "c" and "d" may
  // already have been fetched.
  EXPECT_EQ(r.out, syncBanner(kSyncAll) + listed({"a", "b", "c", "d"}) + kSyncStep2 +
                       downloaded(1, 4, "a") + "\n[2/4] Downloading: b\n" +
                       "⚠️  Download failed: failed to parse eszip: failed to execute eszip "
                       "parsing: signal: killed\nStderr: \n" +
                       downloaded(3, 4, "c") + downloaded(4, 4, "d") +
                       "\n✅ Successfully downloaded 3/4 function(s)\n" + kStepThree +
                       deployed(1, 3, "a") + deployed(2, 3, "c") + deployed(3, 3, "d") +
                       syncReport("⚠️  Sync partially completed\n",
                                  counts(4, 3, 1) + slugBlock("\n❌ Failed to download:\n", {"b"})));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(starts(), 2u);
}

// Two thousand functions, read without Deno: every line in its place, every function copied.
TEST_F(OneDenoTest, TwoThousandFunctions) {
  constexpr size_t kCount = 2000;
  std::vector<std::string> slugs;
  for (size_t i = 0; i < kCount; ++i) slugs.push_back("f" + std::to_string(i));
  source.SeedFunctions(seedsOf(slugs));
  const RunResult r = RunTarrow(syncArgs(), env, cwd.path());
  // The expected text is built in the list's order, so the exact comparison also shows that bodies
  // arriving out of order do not disturb the output.
  std::string want = syncBanner(kSyncAll) + listed(slugs) + kSyncStep2;
  for (size_t i = 0; i < kCount; ++i) want += downloaded(i + 1, kCount, slugs[i]);
  want += "\n✅ Successfully downloaded 2000/2000 function(s)\n" + kStepThree;
  for (size_t i = 0; i < kCount; ++i) want += deployed(i + 1, kCount, slugs[i]);
  EXPECT_EQ(r.out, want + syncReport("🎉 Sync completed!\n", counts(kCount, kCount, 0)));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(stored(target).size(), kCount);
}

// With every body held back, the source's log shows four requests open at once, never more. The
// deploys go one at a time, in the list's order: with a target slow to answer (every deploy held
// back), the next deploy is sent only once the one before is answered.
TEST_F(OneDenoTest, DownloadsOverlapFourAtMostDeploysGoOneAtATimeInOrder) {
  std::vector<std::string> slugs;
  for (int i = 0; i < 8; ++i) slugs.push_back("fn-" + std::to_string(i));
  source.SeedFunctions(seedsOf(slugs));
  // Each path is held separately because a hold matches one path. With none of the bodies
  // answered, the tool opens as many requests as it allows itself, which makes the limit visible.
  for (const auto& slug : slugs) source.Hold("GET", bodyPath(slug));
  target.Hold("POST", kDeployPath, 0);
  LiveTarrow t(syncArgs(), env, Stdout::Pipe, cwd.path());
  // Must be checked before the release below, since the downloads start to finish as soon as they
  // are let go.
  EXPECT_TRUE(heldCount(source, kInFlightLimit));
  for (const auto& slug : slugs) source.Release("GET", bodyPath(slug));
  EXPECT_TRUE(heldCount(target, 1));
  // A slow answer does not bring the next deploy forward.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Still the first deploy alone, after a pause in which a second could have been sent.
  EXPECT_EQ(target.Requests().size(), 1u);
  target.Release("POST", kDeployPath);
  const RunResult r = t.Finish();
  std::string want = syncBanner(kSyncAll) + listed(slugs) + kSyncStep2;
  for (size_t i = 0; i < 8; ++i) want += downloaded(i + 1, 8, slugs[i]);
  want += "\n✅ Successfully downloaded 8/8 function(s)\n" + kStepThree;
  for (size_t i = 0; i < 8; ++i) want += deployed(i + 1, 8, slugs[i]);
  EXPECT_EQ(r.out, want + syncReport("🎉 Sync completed!\n", counts(8, 8, 0)));
  // Exact here, unlike in TwentyFunctionsOneDeno, because the held bodies force the overlap. The
  // log covers the whole run, so a fifth request opened after the release would show too.
  EXPECT_EQ(mostInFlight(source), kInFlightLimit);
  EXPECT_EQ(mostInFlight(target), 1u);
  const auto got = target.Requests();
  ASSERT_EQ(got.size(), 8u);
  // The log is not sorted first: its order is the order in which the deploys arrived, and that has
  // to be the list's.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got[i].target, kDeployPath + "?slug=" + slugs[i]);
}

// A slug listed twice is deployed twice, in its places in the list.
TEST_F(OneDenoTest, OneSlugTwiceIsDeployedTwiceInOrder) {
  source.SeedFunctions(seedsOf({"alpha", "beta"}));
  source.Override({.method = "GET",
                   .path = kFunctionsPath,
                   .body = R"([{"slug":"alpha"},{"slug":"beta"},{"slug":"alpha"}])"});
  const RunResult r = RunTarrow(syncArgs(), env, cwd.path());
  EXPECT_EQ(r.out, syncBanner(kSyncAll) + listed({"alpha", "beta", "alpha"}) + kSyncStep2 +
                       downloaded(1, 3, "alpha") + downloaded(2, 3, "beta") +
                       downloaded(3, 3, "alpha") + "\n✅ Successfully downloaded 3/3 function(s)\n" +
                       kStepThree + deployed(1, 3, "alpha") + deployed(2, 3, "beta") +
                       deployed(3, 3, "alpha") +
                       syncReport("🎉 Sync completed!\n", counts(3, 3, 0)));
  const auto got = target.Requests();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // alpha, beta, alpha: the second alpha is neither merged with the first nor moved next to it.
    EXPECT_EQ(got[i].target, kDeployPath + "?slug=" + std::string(i == 1 ? "beta" : "alpha"));
    EXPECT_EQ(got[i].inFlight, 1u);
  }
}

// Once standard output has failed, no further deploy starts: the one in flight when it failed is
// the last the target sees.
TEST_F(OneDenoTest, FailedStandardOutputStartsNoFurtherDeploy) {
  source.SeedFunctions(seedsOf({"a", "b", "c", "d"}));
  // Keeps the first deploy open, so standard output can be closed while exactly one is in flight.
  target.Hold("POST", kDeployPath, 0);
  LiveTarrow t(syncArgs(), env, Stdout::Pipe, cwd.path());
  ASSERT_TRUE(t.ReadUntil("[1/4] Deploying: a\n"));
  ASSERT_TRUE(heldCount(target, 1));
  // Closed before the release, so the result line of "a" is the first output to fail. In the other
  // order "b" might already be on its way.
  t.CloseStdout();
  target.Release("POST", kDeployPath);
  const RunResult r = t.Finish();
  // An ordinary exit with 1. Death by SIGPIPE would show as 128 plus the signal's number, as in
  // the signal tests below.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(target.Requests().size(), 1u);
}

// A tiny budget for the bodies held ahead slows the run down, but copies everything the same.
TEST_F(OneDenoTest, TinyBudgetForBodiesAheadCopiesEverything) {
  std::vector<std::string> slugs;
  for (int i = 0; i < 6; ++i) slugs.push_back("fn-" + std::to_string(i));
  source.SeedFunctions(seedsOf(slugs));
  Env tiny = env;
  // Each body is larger than this one byte, so a body that exceeds the whole budget must still be
  // let through, or the run would wait for ever. env is copied so that the fixture's own stays
  // unchanged.
  tiny["TARROW_AHEAD_BYTES"] = "1";
  const RunResult r = RunTarrow(syncArgs(), tiny, cwd.path());
  std::string want = syncBanner(kSyncAll) + listed(slugs) + kSyncStep2;
  for (size_t i = 0; i < 6; ++i) want += downloaded(i + 1, 6, slugs[i]);
  want += "\n✅ Successfully downloaded 6/6 function(s)\n" + kStepThree;
  for (size_t i = 0; i < 6; ++i) want += deployed(i + 1, 6, slugs[i]);
  EXPECT_EQ(r.out, want + syncReport("🎉 Sync completed!\n", counts(6, 6, 0)));
  EXPECT_EQ(r.status, 0);
}

// Every signal whose default action ends the process, sent while a later body is held back: the
// tool dies of it, Deno goes with it, and the script's folder is gone.
TEST_F(OneDenoTest, EverySignalEndsDenoAndRemovesTheScript) {
  source.SeedFunctions("[" + denoSeedOf("a") + "," + denoSeedOf("b") + "," + denoSeedOf("c") + "]");
  for (const int sig :
       {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU}) {
    SCOPED_TRACE(strsignal(sig));
    // Set again in each round, because the Release and Reset at the end of the round before took
    // it away.
    source.Hold("GET", bodyPath("b"));
    LiveTarrow t(syncArgs(), env, Stdout::Pipe, cwd.path());
    ASSERT_TRUE(t.ReadUntil("[2/3] Downloading: b\n"));
    ASSERT_TRUE(heldCount(source, 1));
    ASSERT_FALSE(denos().empty());
    // The list of starts grows over the rounds, as they share one bin folder. The last entry is
    // therefore the Deno of this run, and earlier ones belong to rounds already over.
    const pid_t deno = denos().back();
    // One entry is the script's folder. Without this check the empty listing after the signal
    // would also pass if no script had ever been written.
    EXPECT_EQ(DirectoryEntries(tmp.path()).size(), 1u);
    t.Signal(sig);
    const RunResult r = t.Finish();
    // A process ended by a signal is reported as 128 plus its number, so SIGINT (2) gives 130 and
    // SIGTERM (15) gives 143. An exit with a code of the tool's own choosing would not match.
    EXPECT_EQ(r.status, 128 + sig);
    EXPECT_EQ(DirectoryEntries(tmp.path()), std::vector<std::string>{});
    // Signal 0 is not delivered; kill merely tells whether the process exists, so a result other
    // than 0 means that it is gone. The SIGKILL afterwards keeps a Deno that did survive from
    // outlasting the test.
    EXPECT_NE(::kill(deno, 0), 0) << "Deno " << deno << " outlived the tool";
    ::kill(deno, SIGKILL);
    source.Release("GET", bodyPath("b"));
    // Clears the log, so heldCount in the next round starts from nothing. The functions seeded
    // before the loop have to remain, since each round downloads them again.
    source.Reset();
  }
}

// SIGINT while a later body is held back: Deno is running; the script goes with the tool.
TEST_F(OneDenoTest, InterruptInTheMiddle) {
  source.SeedFunctions("[" + denoSeedOf("a") + "," + denoSeedOf("b") + "," + denoSeedOf("c") + "]");
  source.Hold("GET", bodyPath("b"));
  LiveTarrow t(syncArgs(), env, Stdout::Pipe, cwd.path());
  ASSERT_TRUE(t.ReadUntil("[2/3] Downloading: b\n"));
  EXPECT_TRUE(heldCount(source, 1));
  EXPECT_EQ(DirectoryEntries(tmp.path()).size(), 1u);
  // Sent while the listing above shows one entry in TMPDIR, so the fixture's destructor, which
  // expects the folder to be empty, checks that the signal led to its removal.
  t.Signal(SIGINT);
  const RunResult r = t.Finish();
  EXPECT_EQ(r.status, 128 + SIGINT);
  source.Release("GET", bodyPath("b"));
}

}  // namespace
}  // namespace tarrow::test
