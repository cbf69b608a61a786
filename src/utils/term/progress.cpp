#include "utils/term/progress.h"

#include <signal.h>
#include <sys/ioctl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "utils/base/cleanup.h"
#include "utils/base/sys.h"
#include "utils/base/text.h"

namespace tarrow::utils {

namespace {

constexpr std::string_view kEraseLine = "\r\x1b[2K";

// Set when the terminal's size changes: the next report draws at once, fitted to the new width,
// instead of leaving a line cut for the old one until its turn comes.
volatile sig_atomic_t gResized = 0;

void onResize(int) { gResized = 1; }

void watchResize() {
  struct sigaction sa {};
  sa.sa_handler = onResize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;  // a read or write under way is not cut short by it
  ::sigaction(SIGWINCH, &sa, nullptr);
}

// The terminal's width in columns; 0 when it cannot be told.
size_t terminalWidth(int fd) {
  winsize ws{};
  return ::ioctl(fd, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
}

// The text cut to fit the terminal's width less two columns, cut between characters: a line that
// wraps cannot be erased with one carriage return, and the terminal echoes Ctrl-C as "^C" after
// the line, which must not wrap either, since the handler then erases only the row it ends on.
// columns gets the columns the cut text takes.
std::string_view fitted(size_t width, std::string_view text, size_t& columns) {
  columns = 0;
  const size_t room = width >= 3 ? width - 2 : SIZE_MAX;
  for (size_t i = 0; i < text.size();) {
    size_t len = 0;
    const size_t c = RuneColumns(DecodeRune(text, i, len));
    if (columns + c > room) return text.substr(0, i);
    columns += c;
    i += len;
  }
  return text;
}

// Whether the terminal wraps its lines anew when its width changes, so that a line drawn for a
// wider window now takes several rows and the cursor stands on the last of them. tmux and the
// terminals built on VTE, Konsole, kitty and Windows Terminal do, and say so in the environment;
// elsewhere (xterm, the Linux console) a narrower window cuts the line instead, and moving up
// would erase a line of the command's own output.
bool terminalRewraps(const Environment& env) {
  for (const char* name :
       {"TMUX", "VTE_VERSION", "KONSOLE_VERSION", "KITTY_WINDOW_ID", "WT_SESSION"}) {
    if (env.GetNonEmpty(name)) return true;
  }
  return false;
}

}  // namespace

bool ProgressWanted(bool stderrIsTerminal, const Environment& env) {
  if (!stderrIsTerminal) return false;
  return env.Get("TERM") != "dumb" && env.Get("TARROW_NO_PROGRESS") != "1";
}

ProgressLine::ProgressLine(int fd, const Environment& env)
    : fd_(fd), rewraps_(terminalRewraps(env)) {
  GuardTerminalLine(fd);
  watchResize();
}

std::string ProgressLine::eraseSequence(size_t width) const {
  if (gResized == 0 || !rewraps_ || width == 0 || shownColumns_ <= width) {
    return std::string(kEraseLine);
  }
  // The line rewrapped to the new width: up to its first row, and everything from there off.
  const size_t rows = (shownColumns_ + width - 1) / width;
  return "\x1b[" + std::to_string(rows - 1) + "A\r\x1b[J";
}

bool ProgressLine::Due() const {
  return !midLine_ && ((gResized != 0 && shown_) || Clock::now() - last_ >= kInterval);
}

void ProgressLine::Update(std::string_view text) {
  if (Due()) draw(text);
}

void ProgressLine::Stage(std::string_view text) {
  if (!midLine_) draw(text);
}

void ProgressLine::Erase() {
  if (!shown_) return;
  WriteAllBestEffort(fd_, eraseSequence(terminalWidth(fd_)));
  gResized = 0;
  shown_ = false;
  LineShown(false);
}

void ProgressLine::draw(std::string_view text) {
  const size_t width = terminalWidth(fd_);
  std::string line = shown_ ? eraseSequence(width) : std::string(kEraseLine);
  gResized = 0;
  // A name that came from an instance must not move the cursor, end the line or speak to the
  // terminal, or the line could not be erased.
  line += fitted(width, CaretNotation(text, Reach::OneLine), shownColumns_);
  LineShown(true);  // from the first byte on, a signal has something to erase
  WriteAllBestEffort(fd_, line);
  shown_ = true;
  last_ = Clock::now();
}

std::string HumanBytes(uint64_t n) {
  static constexpr const char* kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  if (n < 1024) return std::to_string(n) + " B";
  double v = static_cast<double>(n);
  size_t unit = 0;
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, kUnits[unit]);
  return buf;
}

std::string TransferMeter::Text(uint64_t done, uint64_t total) const {
  std::string s = verb_ + " " + HumanBytes(done);
  if (total > 0) {
    s += " of " + HumanBytes(total) + " (" + std::to_string(done * 100 / total) + "%)";
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  if (seconds < 0.2 || done == 0) return s;  // too early to tell a rate
  const double rate = static_cast<double>(done) / seconds;
  s += ", " + HumanBytes(static_cast<uint64_t>(rate)) + "/s";
  if (total > done) {
    const auto left = static_cast<uint64_t>(std::llround(static_cast<double>(total - done) / rate));
    s += ", ";
    if (left >= 60) s += std::to_string(left / 60) + "m";
    s += std::to_string(left % 60) + "s left";
  }
  return s;
}

}  // namespace tarrow::utils
