// The extraction run against stand-ins for `deno`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bundle/extract.h"
#include "unit/fake_deno.h"

namespace tarrow::bundle {
namespace {

using test::ParseWithFakeDeno;

TEST_F(ParseWithFakeDeno, CommandLineScriptAndInput) {
  // The script file is fresh, owner-only, alone in a private folder, and holds the script; the
  // bundle comes on stdin as one piece after its length, then the end mark (length 0).
  fakeDeno(
      R"SH(f="$7"; mode=$(stat -c %a "$f"); dirmode=$(stat -c %a "$(dirname "$f")"); case "$f" in
  "$TMPDIR"/parse-eszip-*/parse-eszip-*.ts) ;; *) echo "bad name $f" >&2; exit 3;; esac
  grep -q 'npm:@deno/eszip@0.106.0' "$f" || exit 4
  [ "$DENO_NO_PACKAGE_JSON" = 1 ] || exit 5
  input=$(od -An -tx1 | tr -s ' \n' ' ')
  printf '[{"name":"%s %s %s %s %s %s %s","content":"%s"}]\n' "$1" "$2" "$3" "$4" "$5" "$6" "$mode $dirmode" "$input")SH");
  auto got = ParseESZIP("BUNDLE");
  ASSERT_TRUE(got.ok()) << got.error().text();
  ASSERT_EQ(got.value().size(), 1u);
  // The first six arguments are compared word for word, followed by the modes of the script (600)
  // and its folder (700). The seventh, the script path, differs from run to run, so the fake only
  // matches it against a pattern.
  EXPECT_EQ(got.value()[0].Name,
            "run --no-config --no-lock --node-modules-dir=none --allow-env --allow-read 600 700");
  // BUNDLE is 6 bytes, hence the length 06 00 00 00, lowest byte first, then the six letters and
  // four zero bytes. tr squeezes the spacing of od to single spaces, which leaves one at each end.
  EXPECT_EQ(got.value()[0].Content, " 06 00 00 00 42 55 4e 44 4c 45 00 00 00 00 ");
}

TEST_F(ParseWithFakeDeno, FailuresOfTheChild) {
  struct Case {
    std::string script;
    std::string error;
  };
  // A child that ends badly is reported with its stderr; one that exits with 0 but prints unusable
  // output is reported with that output. In 'not json' the error is at column 2 because n could
  // still begin null.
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
  // 64u << 20 is 67108864 bytes, far more than a pipe buffers, so the write cannot finish before
  // the child is gone.
  const std::string big(64u << 20, 'b');
  auto got = ParseESZIP(big);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_TRUE(got.value().empty());
}

TEST_F(ParseWithFakeDeno, DenoMissing) {
  ::setenv("PATH", (root_ / "bin").c_str(), 1);  // holds no deno
  auto got = ParseESZIP("x");
  ASSERT_FALSE(got.ok());
  // No child ran, so nothing follows Stderr.
  EXPECT_EQ(got.error().text(),
            "failed to execute eszip parsing: exec: \"deno\": executable file not found in "
            "$PATH\nStderr: ");
}

TEST_F(ParseWithFakeDeno, TemporaryDirectoryUnusable) {
  ::setenv("TMPDIR", (root_ / "absent").c_str(), 1);
  auto got = ParseESZIP("x");
  ASSERT_FALSE(got.ok());
  // The message shows the name pattern with its star, not a generated name.
  EXPECT_EQ(got.error().text(), "failed to create temporary script file: open " +
                                    (root_ / "absent").string() +
                                    "/parse-eszip-*.ts: no such file or directory");
}

}  // namespace
}  // namespace tarrow::bundle
