// A resized terminal (tmux, which rewraps its lines) while a sync's line names a function whose
// slug is made of zero-width or wide characters: the line is measured in the columns the
// terminal gives them, so that the redraw clears only the rows the line took, never a line the
// command printed above it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

// The screen of one tmux window running one command, 200 columns wide at first.
class TmuxWindow {
 public:
  explicit TmuxWindow(const std::string& command) {
    ShellOutput(tmux("-f /dev/null new-session -d -x 200 -y 50 '" + command + "'"));
  }
  ~TmuxWindow() { ShellOutput(tmux("kill-server")); }
  std::string Screen() { return ShellOutput(tmux("capture-pane -p -J -S -")); }
  void Resize(int columns) {
    ShellOutput(tmux("resize-window -x " + std::to_string(columns) + " -y 50"));
  }
  bool WaitFor(const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (Screen().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

 private:
  std::string tmux(const std::string& args) const {
    return "tmux -S '" + (dir_ / "sock") + "' " + args;
  }
  TempDir dir_;
};

// The lines of a text, trailing blanks and empty last lines dropped.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(ResizeInTmux, NeverErasesALineTheCommandPrinted) {
  // Letters that carry five combining marks each (three bytes a mark; tmux keeps no more than
  // six on one cell), and wide letters.
  std::string zeroWidth, wide;
  for (int i = 0; i < 20; ++i) zeroWidth += "a\u20d0\u20d0\u20d0\u20d0\u20d0";
  for (int i = 0; i < 60; ++i) wide += "\u51fd";
  for (const std::string& slug : {zeroWidth, wide}) {
    SCOPED_TRACE(slug == wide ? "wide" : "zero-width");
    StandIn source({"--api-key", "k1"});
    StandIn target({"--api-key", "k2"});
    TempDir cwd;
    source.SeedFunctions(R"([{"slug": ")" + slug +
                         R"(", "files": [{"name": "index.ts", "content": "1"}]}])");
    const std::vector<std::string> args = {"sync",         "--all",      "--source-key", "k1",
                                           "--source-url", source.url(), "--target-key", "k2",
                                           "--target-url", target.url()};
    const RunResult plain = RunTarrow(args, {}, cwd.path());
    ASSERT_EQ(plain.status, 0) << plain.out;

    target.Hold("POST", kDeployPath);
    std::string command = "cd " + cwd.path() + " && env -i TMUX=\"$TMUX\" PATH=/usr/bin:/bin " +
                          "TERM=xterm LANG=C.UTF-8 " + TarrowBin();
    for (const auto& a : args) command += " " + a;
    command += "; echo END-OF-RUN; sleep 600";
    TmuxWindow window(command);
    ASSERT_TRUE(target.WaitForHeld("POST", kDeployPath));
    ASSERT_TRUE(window.WaitFor("waiting for the answer")) << window.Screen();
    window.Resize(100);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    target.Release("POST", kDeployPath);
    ASSERT_TRUE(window.WaitFor("END-OF-RUN")) << window.Screen();
    std::vector<std::string> want = linesOf(plain.out);
    want.push_back("END-OF-RUN");
    EXPECT_EQ(linesOf(window.Screen()), want);
  }
}

}  // namespace
}  // namespace tarrow::test
