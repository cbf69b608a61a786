// The extraction run against stand-ins for `deno`.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bundle/extract.h"
#include "bundle/unpack.h"
#include "sanitizer.h"
#include "unit/fake_deno.h"
#include "unit/own_memory.h"
#include "utils/base/heap.h"

namespace tarrow::bundle {
namespace {

using namespace std::string_literals;

using test::ParseWithFakeDeno;

TEST_F(ParseWithFakeDeno, CommandLineScriptAndInput) {
  // The script file is fresh, owner-only, alone in a private folder, and holds the script; the
  // bundle comes on stdin as one piece after its length, then the end mark (length 0).
  fakeDeno(
      R"SH(f="$8"; mode=$(stat -c %a "$f"); dirmode=$(stat -c %a "$(dirname "$f")"); case "$f" in
  "$TMPDIR"/parse-eszip-*/parse-eszip-*.ts) ;; *) echo "bad name $f" >&2; exit 3;; esac
  grep -q 'npm:@deno/eszip@0.106.0' "$f" || exit 4
  [ "$DENO_NO_PACKAGE_JSON" = 1 ] || exit 5
  [ "$NO_COLOR" = 1 ] || exit 6
  input=$(od -An -tx1 | tr -s ' \n' ' ')
  printf '[{"name":"%s %s %s %s %s %s %s %s","content":"%s"}]\n' "$1" "$2" "$3" "$4" "$5" "$6" "$7" "$mode $dirmode" "$input")SH");
  auto got = ParseESZIP("BUNDLE", env_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 1u);
  EXPECT_EQ(got.value()[0].Name,
            "run --no-config --no-lock --node-modules-dir=none --allow-env --allow-read "
            "--v8-flags=--max-old-space-size=516 600 700");
  EXPECT_EQ(got.value()[0].Content, " 06 00 00 00 42 55 4e 44 4c 45 00 00 00 00 ");
}

// 512 MiB and four for each MiB of the bundle, or more where TARROW_DENO_HEAP_MIB asks for it.
TEST(DenoHeap, SizedFromTheBundle) {
  const auto env = utils::Environment::OfProcess();
  const struct {
    size_t bytes;
    const char* set;  // TARROW_DENO_HEAP_MIB, or nullptr
    size_t want;
  } cases[] = {
      {0, nullptr, 512},
      {1, nullptr, 516},
      {size_t{1} << 30, nullptr, 4608},
      {(size_t{1} << 20) + 1, nullptr, 520},
      {1, "8192", 8192},
      {1, "100", 516},
      {1, "-1", 516},
      {1, "8g", 516},
      {1, "99999999999", 516},
  };
  for (const auto& c : cases) {
    const auto e =
        c.set ? env.With("TARROW_DENO_HEAP_MIB", c.set) : env.With("TARROW_DENO_HEAP_MIB", "");
    EXPECT_EQ(DenoHeapMiB(c.bytes, e), c.want) << c.bytes << " " << (c.set ? c.set : "-");
  }
}

// A Deno whose heap limit is too low for the next bundle is replaced by one with room for it.
TEST_F(ParseWithFakeDeno, LargerBundleGetsALargerHeap) {
  protocolDeno();
  ExtractionSession session(env_);
  const std::string ok = R"({"files": [{"name": "a", "content": "1"}]})";
  for (const auto& [bytes, starts] : {std::pair{size_t{10}, 1}, std::pair{size_t{5} << 20, 2},
                                      std::pair{size_t{10}, 2}, std::pair{size_t{5} << 20, 2}}) {
    session.Prepare(bytes);
    session.Write(ok);
    const auto got = session.Finish();
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(session.starts(), starts) << bytes;
  }
}

// A Deno that takes the bundle and then does nothing is ended once the idle limit has passed.
TEST_F(ParseWithFakeDeno, DenoThatMakesNoProgressIsEnded) {
  fakeDeno("cat >/dev/null; exec sleep 600");
  env_ = env_.With("TARROW_IDLE_TIMEOUT", "1");
  auto got = ParseESZIP("x", env_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "failed to execute eszip parsing: Deno made no progress for 1 s (TARROW_IDLE_TIMEOUT "
            "sets the limit, in seconds)\nStderr: ");
}

// Diagnostics alone are no progress: a Deno that only floods them, or trickles them, is ended as
// one that prints nothing is.
TEST_F(ParseWithFakeDeno, DiagnosticsAloneAreNoProgress) {
  env_ = env_.With("TARROW_IDLE_TIMEOUT", "1");
  for (const std::string script : {"cat >/dev/null; exec yes flood >&2",
                                   "cat >/dev/null; while :; do printf t >&2; sleep 0.2; done"}) {
    SCOPED_TRACE(script);
    fakeDeno(script);
    const auto start = std::chrono::steady_clock::now();
    auto got = ParseESZIP("x", env_);
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().text().starts_with(
        "failed to execute eszip parsing: Deno made no progress for 1 s"))
        << got.error().text().substr(0, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  }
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
    auto got = ParseESZIP("x", env_);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(), c.error);
  }
}

TEST_F(ParseWithFakeDeno, ChildThatStopsReadingEarly) {
  // 64 MiB that nobody reads: neither a hang nor a SIGPIPE; the exit status decides.
  fakeDeno("echo null");
  const std::string big(64u << 20, 'b');
  auto got = ParseESZIP(big, env_);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got.value().empty());
}

// One bundle through a session: its directive for the protocol stand-in, and the verdict.
Result<std::vector<model::DownloadedFile>> serve(ExtractionSession& session,
                                                 const std::string& directive, bool last = false) {
  session.Prepare();
  session.Write(directive);
  return session.Finish(last);
}

std::string filesOf(const Result<std::vector<model::DownloadedFile>>& r) {
  if (!r.ok()) return "error: " + r.error().text();
  std::string names;
  for (const auto& f : r.value()) names += f.Name + "=" + f.Content + ";";
  return names;
}

// Anything on standard output that is not a well-formed answer fails that bundle alone, judged as
// a run on it alone, and a fresh Deno serves the next; so does a Deno that ended cleanly between
// two bundles, without failing the innocent one.
TEST_F(ParseWithFakeDeno, OutputOutsideAnswersFailsOneBundle) {
  protocolDeno();
  ExtractionSession session(env_);
  const std::string ok = R"({"files": [{"name": "a", "content": "1"}]})";
  struct Step {
    std::string directive;
    std::string want;  // the verdict; for an error, its beginning
    int starts;        // Deno processes started by then
  } steps[] = {
      {ok, "a=1;", 1},
      // Junk before the answer.
      {R"({"raw": "junk", "files": []})",
       "error: failed to parse JSON output: parse error at line 1, column ", 1},
      {ok, "a=1;", 2},
      // Junk right after an answer: the answer stands, the next bundle gets a fresh Deno.
      {R"({"files": [{"name": "b", "content": "2"}], "after": "junk"})", "b=2;", 2},
      {ok, "a=1;", 3},
      // A malformed header.
      {R"({"raw": "\u0000answer x 0 0 0\n"})", "error: failed to parse JSON output: ", 3},
      {ok, "a=1;", 4},
      // A header that claims more than the bundle can explain: failed at once, unread.
      {R"({"raw": "\u0000answer 0 0 99999999999 0\n"})",
       "error: failed to execute eszip parsing: more than ", 4},
      {ok, "a=1;", 5},
      // A clean exit after an answer.
      {R"({"files": [{"name": "c", "content": "3"}], "exit": 0})", "c=3;", 5},
      {ok, "a=1;", 6},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.directive);
    const std::string got = filesOf(serve(session, step.directive));
    EXPECT_EQ(got.substr(0, step.want.size()), step.want) << got;
    EXPECT_EQ(session.starts(), step.starts);
  }
  // The junk shows in the failure text as printed.
  const auto junk = serve(session, R"({"raw": "junk", "files": []})", /*last=*/true);
  ASSERT_FALSE(junk.ok());
  EXPECT_NE(junk.error().text().find("\nOutput: junk\0answer 0 0 2 0\n[]"s), std::string::npos)
      << junk.error().text();
}

// A Deno that ends cleanly once the next bundle has been written to it, unread: the bundle goes
// again to a fresh Deno, so it must still be there when Unpack has handed it over.
TEST_F(ParseWithFakeDeno, BundleOutlivesItsHandOver) {
  protocolDeno();
  ExtractionSession session(env_);
  const auto first = Unpack(
      utils::PieceList(R"({"files": [{"name": "a", "content": "1"}], "exit": 0, "linger": 1})"),
      session, /*last=*/false);
  EXPECT_EQ(filesOf(first), "a=1;");
  // Not a bundle the built-in reader takes, and long enough to live on the heap.
  std::string second =
      R"({"files": [{"name": "b", "content": "2"}], "pad": ")" + std::string(4096, 'p') + R"("})";
  EXPECT_EQ(filesOf(Unpack(utils::PieceList(std::move(second)), session, /*last=*/true)), "b=2;");
  EXPECT_EQ(session.starts(), 2);
}

// The memory an answer of Deno's takes, measured in a child of its own with large blocks mapped
// as a sync maps them: a 32 MiB answer is held once, beside the bundle while it comes and beside
// the files made from it once the bundle is gone, never all three; once read, the files alone,
// the room the answer took given back for the rest of the run.
TEST_F(ParseWithFakeDeno, AnAnswerIsHeldOnceAndLetGoOfOnceRead) {
  if (test::kShadowMemory) GTEST_SKIP() << "a sanitizer keeps freed memory aside";
  protocolDeno();
  constexpr long kContentKiB = 32 * 1024;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    utils::MapLargeBlocks();
    int code = 0;
    {
      ExtractionSession session(env_);
      utils::PieceList bundle(R"({"files": [{"name": "a", "content": ")" +
                              std::string(size_t{kContentKiB} << 10, 'x') + R"("}]})");
      if (!test::ForgetPeak()) ::_exit(3);
      const long before = test::StatusKiB("VmRSS");
      auto files = Unpack(std::move(bundle), session, /*last=*/true);
      const long peak = test::StatusKiB("VmHWM") - before;
      const long after = test::StatusKiB("VmRSS") - before;
      const bool read = files.ok() && files.value().size() == 1 &&
                        files.value()[0].Content.size() == size_t{kContentKiB} << 10;
      code = !read ? 2 : peak > kContentKiB * 3 / 2 ? 4 : after > kContentKiB / 4 ? 5 : 0;
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the peak cannot be reset here";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "2: not read; 4: the answer held beside the bundle and the files; 5: the "
         "answer's room kept once it was read";
}

// A Deno that floods its standard output or its standard error is held to a bound: beyond the
// output a bundle can explain, that bundle fails; beyond 1 MiB of diagnostics, the rest is dropped
// and the cut marked.
TEST_F(ParseWithFakeDeno, FloodedOutputIsBounded) {
  protocolDeno();
  ExtractionSession session(env_);
  const std::string flood = R"({"outFlood": true})";
  const auto out = serve(session, flood);
  ASSERT_FALSE(out.ok());
  const size_t cap = 6 * flood.size() + (size_t{16} << 20);
  EXPECT_TRUE(out.error().text().starts_with("failed to execute eszip parsing: more than " +
                                             std::to_string(cap) + " bytes of output\nStderr: "))
      << out.error().text().substr(0, 200);

  const auto err =
      serve(session, R"({"errFlood": 3000000, "files": [], "status": 1, "diag": "d\n"})");
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().text(), "failed to execute eszip parsing: exit status 1\nStderr: " +
                                    std::string(size_t{1} << 20, 'e') +
                                    "\n[diagnostics cut at 1 MiB]\nd\n");
  EXPECT_EQ(filesOf(serve(session, R"({"files": []})", /*last=*/true)), "");
  EXPECT_EQ(session.starts(), 2);

  // An answer that only announces more than the cap fails at once: a Deno that then stalls does
  // not hold the run, and the next bundle gets a fresh one.
  ExtractionSession announced(env_);
  const std::string claim = R"({"raw": "\u0000answer 0 1 999999999 0\n", "stall": true})";
  const auto got = serve(announced, claim);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to execute eszip parsing: more than " +
                                    std::to_string(6 * claim.size() + (size_t{16} << 20)) +
                                    " bytes of output\nStderr: ");
  EXPECT_EQ(filesOf(serve(announced, R"({"files": []})", /*last=*/true)), "");
  EXPECT_EQ(announced.starts(), 2);
}

// Deno's own start-up diagnostics belong to every bundle it serves, as they would to a run on each
// bundle alone.
TEST_F(ParseWithFakeDeno, StartupDiagnosticsInEveryFailure) {
  protocolDeno("Warning: old\n");
  ExtractionSession session(env_);
  for (const std::string d : {"d1", "d2", "d3"}) {
    const auto got = serve(session, R"({"files": [], "status": 1, "diag": ")" + d + R"(\n"})",
                           /*last=*/d == "d3");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().text(),
              "failed to execute eszip parsing: exit status 1\nStderr: Warning: old\n" + d + "\n");
  }
  EXPECT_EQ(session.starts(), 1);
}

TEST_F(ParseWithFakeDeno, DenoMissing) {
  env_ = env_.With("PATH", (root_ / "bin").string());  // holds no deno
  auto got = ParseESZIP("x", env_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(),
            "failed to execute eszip parsing: exec: \"deno\": executable file not found in "
            "$PATH\nStderr: ");
}

TEST_F(ParseWithFakeDeno, TemporaryDirectoryUnusable) {
  env_ = env_.With("TMPDIR", (root_ / "absent").string());
  auto got = ParseESZIP("x", env_);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "failed to create temporary script file: open " +
                                    (root_ / "absent").string() +
                                    "/parse-eszip-*.ts: no such file or directory");
}

}  // namespace
}  // namespace tarrow::bundle
