/*
 * Checks the column layout of TabWriter: tabs end cells, and each column is as wide as its widest
 * cell plus padding, measured over adjacent lines that have that column. Most cases go through
 * layout(), which writes the whole text, flushes and returns the result; one test drives the
 * writer directly to show that output is held until Flush and that the writer can be used again
 * afterwards.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "utils/term/tabwriter.h"

namespace tarrow::utils {
namespace {

// The layout `secrets list` uses: no minimum width, padding 3, spaces.
std::string layout(const std::string& text) {
  std::ostringstream out;
  TabWriter w(out, 0, 3, ' ');
  w.Write(text);
  // Must come before out.str(), since written text stays in the writer until it is flushed.
  w.Flush();
  return out.str();
}

TEST(TabWriter, SecretsTableWorkedExample) {
  const std::string digestA(64, 'a');
  const std::string digestL(64, 'b');
  const std::string got = layout(
      "NAME\tVALUE (SHA256)\tUPDATED AT\n"
      "----\t--------------\t----------\n"
      "A\t" +
      digestA +
      "\t2026-03-17T09:30:00Z\n"
      "LONG_NAME\t" +
      digestL + "\t2026-03-17T09:31:00Z\n");
  // Columns of 12 (LONG_NAME + 3) and 67 (64 + 3); the last cell is never padded and the rule
  // line keeps its dash counts.
  EXPECT_EQ(got, "NAME" + std::string(8, ' ') + "VALUE (SHA256)" + std::string(53, ' ') +
                     "UPDATED AT\n" + "----" + std::string(8, ' ') + "--------------" +
                     std::string(53, ' ') + "----------\n" + "A" + std::string(11, ' ') + digestA +
                     "   2026-03-17T09:30:00Z\n" + "LONG_NAME   " + digestL +
                     "   2026-03-17T09:31:00Z\n");
}

TEST(TabWriter, Layouts) {
  struct Case {
    const char* name;
    // For example, in the shorter-line case the first column spans all three lines and is 2 + 3 =
    // 5 wide. The middle line has no second tab, so the second column is measured separately above
    // and below it: 6 + 3 = 9 for "bbbbbb", 1 + 3 = 4 for "w".
    std::string in, want;
  } cases[] = {
      {"empty cell padded to the full width", "a\tb\tc\n\tx\ty\n", "a   b   c\n    x   y\n"},
      {"empty column kept", "\t\tz\n", "      z\n"},
      {"widths in code points, not bytes", "Ωμέγα\tx\nab\ty\n", "Ωμέγα   x\nab      y\n"},
      {"invalid bytes count one each", "\xFF\xFE\tx\n", "\xFF\xFE   x\n"},
      {"a tab inside a value starts a new cell", "NAME\tVALUE\tAT\nA\tv1\tv2\tT\n",
       "NAME   VALUE   AT\nA      v1      v2   T\n"},
      {"a line without tabs ends every column",
       "a\tb\nlonger\n"
       "long name\tc\n",
       "a   b\nlonger\nlong name   c\n"},
      {"a shorter line ends only the columns it lacks", "a\tbbbbbb\tc\nxx\ty\nz\tw\tv\n",
       "a    bbbbbb   c\nxx   y\nz    w   v\n"},
      {"last line without a line break", "a\tb\nccc\td", "a     b\nccc   d"},
      {"trailing tab: the last cell is empty", "a\t\nbb\t\n", "a    \nbb   \n"},
      {"no tabs at all", "plain\ntext\n", "plain\ntext\n"},
      {"nothing", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(layout(c.in), c.want) << c.name;
}

TEST(TabWriter, OutputWaitsForFlushAndMinimumWidth) {
  std::ostringstream out;
  // The minimum width includes the padding: "a" needs 1 + 1 = 2 and "cc" 2 + 1 = 3, so both are
  // filled with dots to 6.
  TabWriter w(out, 6, 1, '.');
  w << "a\tb\n";
  // Leaves a line unfinished, so its cells are joined across two writes.
  w << "cc\t";
  EXPECT_EQ(out.str(), "");
  w << "d\n";
  w.Flush();
  EXPECT_EQ(out.str(), "a.....b\ncc....d\n");
  // A second round is laid out on its own.
  w << "x\ty\n";
  w.Flush();
  EXPECT_EQ(out.str(), "a.....b\ncc....d\nx.....y\n");
}

TEST(TabWriter, ManyTabsOnOneLine) {
  // Deep column nesting must not exhaust the stack.
  const std::string line(200000, '\t');
  const std::string got = layout(line + "\n");
  // Every tab ends an empty cell of width 0 + 3, and the empty last cell adds nothing.
  EXPECT_EQ(got, std::string(200000 * 3, ' ') + "\n");
}

}  // namespace
}  // namespace tarrow::utils
