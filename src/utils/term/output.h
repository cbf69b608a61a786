// Standard output and standard error over their file descriptors. Each line goes out when it is
// complete (the texts are progress messages, to be seen when they happen, on a terminal and
// through a pipe alike); a large block handed over in one piece goes out in one piece.
#pragma once

#include <memory>
#include <ostream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "utils/base/environment.h"
#include "utils/base/io.h"
#include "utils/base/text.h"

namespace tarrow::utils {

class ProgressLine;

// A write to standard output failed; err is its errno. It ends the command: the output a user
// or a script asked for is lost, so going on would only report success falsely.
class OutputError : public std::runtime_error {
 public:
  explicit OutputError(int err);
  int err() const { return err_; }

 private:
  int err_;
};

class FdOutBuf : public std::streambuf {
 public:
  // Required: a failed write throws OutputError (standard output). Optional: a failed write is
  // dropped (standard error, which has nowhere to report to).
  enum class Kind { Required, Optional };

  FdOutBuf(int fd, Kind kind);
  ~FdOutBuf() override;
  FdOutBuf(const FdOutBuf&) = delete;
  FdOutBuf& operator=(const FdOutBuf&) = delete;

  // Makes the two buffers a pair: before either writes, the other's unfinished line goes out,
  // so that what both write to one terminal or file keeps the order in which it was printed.
  static void Pair(FdOutBuf& a, FdOutBuf& b);

  // Every write first takes the progress line off the screen, and tells it where the cursor is
  // left; nullptr (the default) for none.
  void Watch(ProgressLine* line) { progress_ = line; }

  // errno of the first failed write; 0 while none failed.
  int Failure() const { return failure_; }

  // Whether the descriptor was a terminal when the buffer was made.
  bool Terminal() const { return terminal_; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Writes the first n pending bytes (the peer's pending ones first).
  void emit(size_t n);
  // Writes everything pending without throwing; the failure, if any, is kept for later.
  void drain();
  bool writeOut(size_t n);
  void throwIfFailed() const;

  int fd_;
  Kind kind_;
  FdOutBuf* peer_ = nullptr;
  ProgressLine* progress_ = nullptr;
  std::string pending_;
  int failure_ = 0;
  bool terminal_ = false;
};

// Whether os is a standard stream that writes to a terminal (never a string stream of a test).
bool WritesToTerminal(const std::ostream& os);

// How text that came from an instance or from Deno (slugs, names, file names, answer bodies,
// diagnostics, and the messages that quote any of them) is shown on one stream: made safe by
// CaretNotation when the stream writes to a terminal, where an escape sequence would clear the
// screen, set the window title or write the clipboard, and a bidirectional control would reorder
// what is read; byte for byte to a pipe, a file, or any stream that is not a standard one.
//   const utils::InstanceText shown(io.out);
//   io.out << "Slug: " << shown.Field(f.Slug) << "\n" << shown(response.body) << "\n";
// A field shown on one line or in one table cell goes through Field, whose line feeds and tabs are
// shown too. The tool's own text (emoji included) never passes through it.
class InstanceText {
 public:
  explicit InstanceText(const std::ostream& os);
  // A text that may span lines (a body, a message).
  std::string operator()(std::string_view s) const;
  // A one-line field.
  std::string Field(std::string_view s) const;
  // Appends the field s as shown to out, without a copy when nothing changes.
  void AppendFieldTo(std::string& out, std::string_view s) const;

 private:
  std::string shown(std::string_view s, Reach reach) const;

  bool terminal_ = false;
};

// The process's standard output (failures throw OutputError) and standard error, paired.
class StandardStreams {
 public:
  StandardStreams();
  ~StandardStreams();
  IO io() { return {out_, err_}; }
  // Sets up the progress line on standard error, erased before every write of either stream; env
  // is the process's, as for ProgressLine.
  ProgressLine* EnableProgress(const Environment& env);

 private:
  std::unique_ptr<ProgressLine> progress_;  // outlives the buffers, which erase it
  FdOutBuf outBuf_;
  FdOutBuf errBuf_;
  std::ostream out_;
  std::ostream err_;
};

// A standard descriptor that is closed would be handed to the next file or socket opened, and
// output meant for the terminal would land there. /dev/null takes its place; opened read-only on
// standard output, every write to it still fails, so lost output is reported, not ignored.
void HoldStandardDescriptors();

}  // namespace tarrow::utils
