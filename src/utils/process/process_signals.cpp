// The signal bits of the process runner: SIGPIPE held off while a child is written to (a child
// that stops reading must not end the tool), and the words for the signal that ended a child.
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "utils/process/process_child.h"

namespace tarrow::utils {
namespace {

// Returned pointers are string literals, so nobody frees them. A number without a case, such as a
// real-time signal, gives nullptr, which Describe turns into a text with the bare number.
const char* signalWords(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    case SIGSTKFLT:
      return "stack fault";
    case SIGCHLD:
      return "child exited";
    case SIGCONT:
      return "continued";
    case SIGSTOP:
      return "stopped (signal)";
    case SIGTSTP:
      return "stopped";
    case SIGTTIN:
      return "stopped (tty input)";
    case SIGTTOU:
      return "stopped (tty output)";
    case SIGURG:
      return "urgent I/O condition";
    case SIGXCPU:
      return "CPU time limit exceeded";
    case SIGXFSZ:
      return "file size limit exceeded";
    case SIGVTALRM:
      return "virtual timer expired";
    case SIGPROF:
      return "profiling timer expired";
    case SIGWINCH:
      return "window changed";
    case SIGIO:
      return "I/O possible";
    case SIGPWR:
      return "power failure";
    case SIGSYS:
      return "bad system call";
    default:
      return nullptr;
  }
}

}  // namespace

SigpipeGuard::SigpipeGuard() {
  sigemptyset(&pipeSet_);
  sigaddset(&pipeSet_, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ::sigpending(&pending);
  // Sampled before this guard's own write, so a true value means the SIGPIPE came from elsewhere
  // and is still owed to whoever blocked it.
  wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
}

// Puts back the caller's exact mask, so a SIGPIPE blocked before stays blocked. One still pending
// here would be delivered on unblocking, hence Consume has to run first.
SigpipeGuard::~SigpipeGuard() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

void SigpipeGuard::Consume() {
  // Pending standard signals do not queue: ours merged with the earlier one, and taking it would
  // lose that one.
  if (wasPending_) return;
  struct timespec zero {};
  // The zero timeout makes this a poll: with nothing pending it fails with EAGAIN and the loop
  // ends. It can overwrite errno, so callers test errno beforehand.
  while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
  }
}

// Signal 11 with a core file gives "signal: segmentation fault (core dumped)".
std::string ProcessResult::Describe() const {
  std::string s;
  // The signal decides, since exitCode is still -1 after one.
  if (signal == 0) {
    s = "exit status " + std::to_string(exitCode);
  } else if (const char* words = signalWords(signal)) {
    s = std::string("signal: ") + words;
  } else {
    s = "signal: signal " + std::to_string(signal);
  }
  if (coreDumped) s += " (core dumped)";
  return s;
}

}  // namespace tarrow::utils
