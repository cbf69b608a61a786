/*
 * Gathers stream text in pending_ and writes it to a descriptor when a line break, a flush or the
 * paired buffer's write calls for it. overflow and xsputn add bytes and hand finished lines to
 * emit, which drains the peer and then calls writeOut, where a shown progress line is erased
 * first. The first errno stays in failure_: a Required buffer throws it from that operation or its
 * next one, while an Optional one discards what follows. StandardStreams joins two such buffers,
 * and InstanceText asks a stream's buffer whether control characters need caret notation.
 */
#include "utils/term/output.h"

#include <fcntl.h>
#include <unistd.h>

#include "utils/base/sys.h"
#include "utils/base/text.h"
#include "utils/term/progress.h"

namespace tarrow::utils {

OutputError::OutputError(int err) : std::runtime_error(ErrnoText(err)), err_(err) {}

FdOutBuf::FdOutBuf(int fd, Kind kind) : fd_(fd), kind_(kind), terminal_(::isatty(fd) == 1) {}

// drain throws no OutputError and leaves peer_ alone, which matters because the paired buffer may
// already be destroyed.
FdOutBuf::~FdOutBuf() { drain(); }

void FdOutBuf::Pair(FdOutBuf& a, FdOutBuf& b) {
  a.peer_ = &b;
  b.peer_ = &a;
}

void FdOutBuf::throwIfFailed() const {
  if (failure_ != 0 && kind_ == Kind::Required) throw OutputError(failure_);
}

bool FdOutBuf::writeOut(size_t n) {
  if (n == 0) return true;
  if (progress_ != nullptr) {
    progress_->Erase();
    progress_->Wrote(pending_[n - 1]);
  }
  if (const int err = WriteAllErrno(fd_, std::string_view(pending_).substr(0, n)); err != 0) {
    failure_ = err;
    pending_.clear();
    return false;
  }
  pending_.erase(0, n);
  return true;
}

void FdOutBuf::drain() {
  if (failure_ == 0 && !pending_.empty()) writeOut(pending_.size());
}

void FdOutBuf::emit(size_t n) {
  // A failure the peer meets here is not thrown; a Required peer reports it at its own next write
  // or flush.
  if (peer_ != nullptr) peer_->drain();
  if (!writeOut(n)) throwIfFailed();
}

std::streambuf::int_type FdOutBuf::overflow(int_type c) {
  throwIfFailed();
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  if (failure_ != 0) return c;  // an optional stream that failed once stays quiet
  const char ch = traits_type::to_char_type(c);
  pending_.push_back(ch);
  if (ch == '\n') emit(pending_.size());
  return c;
}

std::streamsize FdOutBuf::xsputn(const char* s, std::streamsize n) {
  throwIfFailed();
  // Claiming all n bytes keeps the stream from setting badbit over dropped output.
  if (failure_ != 0 || n <= 0) return n;
  const std::string_view chunk(s, static_cast<size_t>(n));
  pending_.append(chunk);
  // Everything up to the chunk's last line break goes out in one write.
  const size_t lastBreak = chunk.rfind('\n');
  // With "ab" pending and the chunk "c\nde", 6 - (4 - 1 - 1) = 4 bytes go out, "abc\n", and "de"
  // waits for its line break.
  if (lastBreak != std::string_view::npos) emit(pending_.size() - (chunk.size() - lastBreak - 1));
  return n;
}

int FdOutBuf::sync() {
  throwIfFailed();
  if (failure_ == 0 && !pending_.empty()) emit(pending_.size());
  return 0;
}

StandardStreams::StandardStreams()
    : outBuf_(STDOUT_FILENO, FdOutBuf::Kind::Required),
      errBuf_(STDERR_FILENO, FdOutBuf::Kind::Optional),
      out_(&outBuf_),
      err_(&errBuf_) {
  FdOutBuf::Pair(outBuf_, errBuf_);
  // The buffer's OutputError then leaves the stream operation instead of only setting badbit.
  out_.exceptions(std::ios::badbit);
}

StandardStreams::~StandardStreams() {
  if (progress_) progress_->Erase();
}

ProgressLine* StandardStreams::EnableProgress(const Environment& env) {
  if (!progress_) {
    progress_ = std::make_unique<ProgressLine>(STDERR_FILENO, env);
    outBuf_.Watch(progress_.get());
    errBuf_.Watch(progress_.get());
  }
  return progress_.get();
}

bool WritesToTerminal(const std::ostream& os) {
  const auto* buf = dynamic_cast<const FdOutBuf*>(os.rdbuf());
  return buf != nullptr && buf->Terminal();
}

InstanceText::InstanceText(const std::ostream& os) : terminal_(WritesToTerminal(os)) {}

std::string InstanceText::shown(std::string_view s, Reach reach) const {
  return terminal_ ? CaretNotation(s, reach) : std::string(s);
}

std::string InstanceText::operator()(std::string_view s) const { return shown(s, Reach::Lines); }

std::string InstanceText::Field(std::string_view s) const { return shown(s, Reach::OneLine); }

void InstanceText::AppendFieldTo(std::string& out, std::string_view s) const {
  if (terminal_ && HasControls(s, Reach::OneLine)) {
    out += CaretNotation(s, Reach::OneLine);
  } else {
    out.append(s);
  }
}

void HoldStandardDescriptors() {
  const int modes[] = {O_RDONLY, O_RDONLY, O_WRONLY};
  // Upward order matters: open hands out the lowest free number, so with the lower ones held,
  // /dev/null lands on fd itself.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    const int opened = ::open("/dev/null", modes[fd] | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);  // dup2 leaves close-on-exec off on fd
      ::close(opened);
    }
  }
}

}  // namespace tarrow::utils
