// A one-line indicator of long work (an upload, a download, an unpacking), shown on standard
// error when that is a terminal: redrawn in place, and erased before any regular line is
// written, so that what stays on the screen is exactly the command's own output. When the
// terminal is resized (SIGWINCH), the next report draws at once, cut to the new width.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "utils/base/context.h"
#include "utils/base/environment.h"

namespace tarrow::utils {

// Whether the indicator may be shown: standard error is a terminal, TERM is not "dumb" and
// TARROW_NO_PROGRESS is not "1".
bool ProgressWanted(bool stderrIsTerminal, const Environment& env);

class ProgressLine {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{100};  // ten redraws a second at most

  // A signal that ends the tool erases the line too. env tells whether the terminal rewraps its
  // lines when resized (tmux and the terminals that say so in their variables).
  ProgressLine(int fd, const Environment& env);
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Whether Update would draw now; lets a caller skip formatting a text that would not be shown.
  bool Due() const;
  // Shows changing numbers, at most ten times a second; a text that comes sooner is dropped.
  void Update(std::string_view text);
  // Shows a new stage of the work ("unpacking") at once.
  void Stage(std::string_view text);
  // Takes the line off the screen, if it is shown; called before every regular write.
  void Erase();
  // Regular output went to the screen; lastByte tells whether its line is still open. A line
  // that a command has begun is never drawn over.
  void Wrote(char lastByte) { midLine_ = lastByte != '\n'; }

 private:
  void draw(std::string_view text);
  // What takes the shown line off the screen at this width: the carriage return and erase of
  // one row, or, after a resize that rewrapped the line, of every row it now takes.
  std::string eraseSequence(size_t width) const;

  int fd_;
  bool rewraps_;
  size_t shownColumns_ = 0;  // of the text last drawn
  bool shown_ = false;
  bool midLine_ = false;
  Clock::time_point last_{};
};

// "12.3 MiB": a size in bytes, in the largest binary unit below it.
std::string HumanBytes(uint64_t n);

// The text of one transfer: "uploading 12.3 MiB of 200.0 MiB (6%), 21.5 MiB/s, 9s left", the
// rate and time left once they can be told, the total and share only when known (not 0).
class TransferMeter {
 public:
  using Clock = std::chrono::steady_clock;
  // The rate counts from start: the moment the first byte moved.
  explicit TransferMeter(std::string verb, Clock::time_point start = Clock::now())
      : verb_(std::move(verb)), start_(start) {}
  std::string Text(uint64_t done, uint64_t total) const;

 private:
  std::string verb_;
  Clock::time_point start_;
};

}  // namespace tarrow::utils
