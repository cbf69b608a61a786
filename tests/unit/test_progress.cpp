// The progress line's rules: when it is wanted, how often it redraws, that it never draws over a
// line a command has begun, and how sizes read.
#include "utils/term/progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

namespace tarrow::utils {
namespace {

TEST(Progress, WantedOnlyOnATerminalThatCanRedraw) {
  struct Case {
    bool terminal;
    std::map<std::string, std::string> env;
    bool wanted;
  } cases[] = {
      {true, {{"TERM", "xterm-256color"}}, true},
      {true, {}, true},
      {true, {{"TERM", "xterm"}, {"TARROW_NO_PROGRESS", "0"}}, true},
      {false, {{"TERM", "xterm"}}, false},
      {true, {{"TERM", "dumb"}}, false},
      {true, {{"TERM", "xterm"}, {"TARROW_NO_PROGRESS", "1"}}, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : c.env) entries.push_back(name + "=" + value);
    EXPECT_EQ(ProgressWanted(c.terminal, Environment(std::move(entries))), c.wanted);
  }
}

std::string drain(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(Progress, RedrawsAtMostTenTimesASecondAndNeverOverAnOpenLine) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ProgressLine line(fds[1], Environment());
  line.Update("1 of 3");
  line.Update("2 of 3");  // too soon: dropped
  EXPECT_FALSE(line.Due());
  line.Stage("unpacking");  // a new stage shows at once
  EXPECT_EQ(drain(fds[0]), "\r\x1b[2K1 of 3\r\x1b[2Kunpacking");
  line.Erase();
  line.Erase();
  EXPECT_EQ(drain(fds[0]), "\r\x1b[2K");

  line.Wrote('x');  // a command wrote "Saving... " and has not ended its line
  line.Stage("unpacking");
  EXPECT_EQ(drain(fds[0]), "");
  line.Wrote('\n');
  line.Stage("unpacking");
  EXPECT_EQ(drain(fds[0]), "\r\x1b[2Kunpacking");
  ::close(fds[0]);
  ::close(fds[1]);
}

// Names come from an instance: no byte of one may move the cursor, end the line or reorder it.
TEST(Progress, ControlCharactersAreShownAsInAOneLineField) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  ProgressLine line(fds[1], Environment());
  line.Stage(
      "Function 1 of 1 (a\nb\r\x1b[2J\x7f\xc2\x9b"
      "1m·é\u202e\t) · Waiting");
  EXPECT_EQ(drain(fds[0]), "\r\x1b[2KFunction 1 of 1 (a^Jb^M^[[2J^?M-^[1m·é<U+202E>^I) · Waiting");
  ::close(fds[0]);
  ::close(fds[1]);
}

// On a terminal 12 columns wide the line takes 10 at most, so that neither it nor the "^C" that
// the terminal echoes after it on Ctrl-C wraps: wide characters count two, combining ones none.
TEST(Progress, CutToTheTerminalsWidth) {
  int master = -1, slave = -1;
  winsize ws{};
  ws.ws_col = 12;
  ws.ws_row = 5;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  ProgressLine line(slave, Environment());
  const struct {
    std::string text, shown;
  } cases[] = {
      {"abcdefghijklmnop", "abcdefghij"},
      {"·é·é·é·é·é·é·é", "·é·é·é·é·é"},
      {"函数函数函数函数", "函数函数函"},
      {"ab🙂🙂🙂🙂🙂🙂", "ab🙂🙂🙂🙂"},
      {"abc🙂🙂🙂🙂🙂🙂", "abc🙂🙂🙂"},
      // Combining marks take no column and stay with their letter; narrow letters from U+1100
      // on take one.
      {"e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301",
       "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"},
      {"\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200",
       "\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200\u2200"},
  };
  for (const auto& c : cases) {
    line.Stage(c.text);
    const std::string want = "\r\x1b[2K" + c.shown;
    // The terminal hands the bytes on in its own time: read until as many came (2 s at most).
    std::string got;
    for (int waited = 0; got.size() < want.size() && waited < 200; ++waited) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) > 0) got += drain(master);
    }
    EXPECT_EQ(got, want) << c.text;
  }
  ::close(master);
  ::close(slave);
}

TEST(Progress, SizesInBinaryUnits) {
  EXPECT_EQ(HumanBytes(0), "0 B");
  EXPECT_EQ(HumanBytes(1023), "1023 B");
  EXPECT_EQ(HumanBytes(1024), "1.0 KiB");
  EXPECT_EQ(HumanBytes(1536), "1.5 KiB");
  EXPECT_EQ(HumanBytes(200ull << 20), "200.0 MiB");
  EXPECT_EQ(HumanBytes(3ull << 30), "3.0 GiB");
  // Without a total the share and the time left are left out.
  EXPECT_EQ(TransferMeter("Downloading").Text(2048, 0), "Downloading 2.0 KiB");
  EXPECT_EQ(TransferMeter("Uploading").Text(512, 2048), "Uploading 512 B of 2.0 KiB (25%)");
}

}  // namespace
}  // namespace tarrow::utils
