#include "utils/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <optional>
#include <tuple>

#include "utils/sys.h"

namespace tarrow::utils {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return Error("pipe: " + ErrnoText(errno));
  }
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

std::string quoteName(const std::string& name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  return q + "\"";
}

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

// Finds a program name in searchPath (a PATH value; nullopt: PATH is unset, and nothing is
// found). A name holding a slash is used as it stands. A match found through a relative PATH entry
// (or an empty one, meaning ".") is refused, so that a program is never picked up from whatever
// directory we happen to run in.
Result<std::string> lookPath(const std::string& name,
                             const std::optional<std::string>& searchPath) {
  if (name.find('/') != std::string::npos) return name;
  const std::string path = searchPath.value_or("");
  size_t start = 0;
  while (searchPath && start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir(end > start ? std::string_view(path).substr(start, end - start) : ".");
    start = end + 1;
    std::string candidate = dir + "/" + name;
    if (!isExecutableFile(candidate)) continue;
    if (dir[0] != '/') {
      return Error("exec: " + quoteName(name) +
                   ": cannot run executable found relative to current directory");
    }
    return candidate;
  }
  return Error("exec: " + quoteName(name) + ": executable file not found in $PATH");
}

// The pointer arrays execve wants, built before fork so that the child only makes
// async-signal-safe calls.
std::vector<char*> cStrings(const std::vector<std::string>& items) {
  std::vector<char*> out;
  out.reserve(items.size() + 1);
  for (const std::string& s : items) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child tells us through the close-on-exec pipe when it cannot start the program.
enum class Stage : int { Chdir = 1, Exec = 2, Setup = 3 };
struct ChildFailure {
  Stage stage;
  int err;
};

[[noreturn]] void childFail(int fd, Stage stage) {
  ChildFailure f{stage, errno};
  // Nothing is left to tell of a report that could not be written: the parent then sees the
  // report pipe end and the exit status 127.
  [[maybe_unused]] const ssize_t written = ::write(fd, &f, sizeof f);
  ::_exit(127);
}

// Runs in the forked child: async-signal-safe calls only.
[[noreturn]] void startChild(int in, int out, int err, int report, const char* cwd,
                             const char* path, char* const* argv, char* const* envp) {
  // Lift the three ends above 2 first, so that placing one cannot overwrite another.
  int ends[3] = {in, out, err};
  for (int& fd : ends) {
    fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) childFail(report, Stage::Setup);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(ends[target], target) < 0) childFail(report, Stage::Setup);
  }
  // The child starts as a fresh program would: default handling for every signal, none blocked.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): after fork the child has one thread
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (cwd && ::chdir(cwd) != 0) childFail(report, Stage::Chdir);
  ::execve(path, argv, envp);
  childFail(report, Stage::Exec);
}

// Blocks SIGPIPE for this thread while we write to the child, and swallows the one a write to a
// closed pipe raises, so a child that stops reading cannot kill us; the mask is restored after.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    ::sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    ::pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~SigpipeGuard() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  // Called after a write failed with EPIPE: takes back the signal that write raised.
  void Consume() {
    if (wasPending_) return;
    struct timespec zero {};
    while (::sigtimedwait(&pipeSet_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipeSet_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

constexpr int kWidePipe = 1 << 20;

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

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

Error startError(const ChildFailure& f, const std::string& path, const std::string& cwd) {
  switch (f.stage) {
    case Stage::Chdir:
      return Error("chdir " + cwd + ": " + ErrnoText(f.err));
    case Stage::Exec:
      return Error("fork/exec " + path + ": " + ErrnoText(f.err));
    case Stage::Setup:
      break;
  }
  return Error("fork/exec " + path + ": " + ErrnoText(f.err));
}

}  // namespace

std::string ProcessResult::Describe() const {
  std::string s;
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

struct ChildProcess::State {
  pid_t pid = -1;
  Fd in, out, err;
  // Input handed over and not yet written: the pieces Send kept, then Write's data.
  std::deque<std::string> queued;
  size_t queuedOffset = 0;  // of queued.front(), already written
  std::string_view direct;
  std::vector<char> buffer;  // one read's worth of output
  ProcessResult result;
  FirstFailure failure;           // returned by Finish
  bool closeWhenWritten = false;  // input closes once nothing is left to write
  size_t outLimit = static_cast<size_t>(-1);
  size_t errLimit = static_cast<size_t>(-1);
  std::string errMarker;

  bool HasInput() const { return !queued.empty() || !direct.empty(); }
  std::string_view NextInput() const {
    if (!queued.empty()) return std::string_view(queued.front()).substr(queuedOffset);
    return direct;
  }
  void ConsumeInput(size_t n) {
    if (queued.empty()) {
      direct.remove_prefix(n);
      return;
    }
    queuedOffset += n;
    if (queuedOffset == queued.front().size()) {
      queued.pop_front();
      queuedOffset = 0;
    }
  }
  // The child will read nothing more: what was still to go is dropped.
  void EndInput() {
    in.Close();
    queued.clear();
    queuedOffset = 0;
    direct = {};
  }

  // One round: waits up to timeout milliseconds (-1: as long as it takes) for a stream to be
  // ready, then writes one piece of input and reads once from each output that is ready.
  Status step(int timeout) {
    struct pollfd fds[3];
    nfds_t n = 0;
    int idxIn = -1, idxOut = -1, idxErr = -1;
    if (in.open() && HasInput()) {
      idxIn = static_cast<int>(n);
      fds[n++] = {in.get(), POLLOUT, 0};
    }
    if (out.open()) {
      idxOut = static_cast<int>(n);
      fds[n++] = {out.get(), POLLIN, 0};
    }
    if (err.open()) {
      idxErr = static_cast<int>(n);
      fds[n++] = {err.get(), POLLIN, 0};
    }
    if (n == 0) return {};
    const int ready = ::poll(fds, n, timeout);
    if (ready < 0) {
      if (errno == EINTR) return {};
      return Error(std::string("poll: ") + ErrnoText(errno));
    }
    if (ready == 0) return {};
    if (idxIn >= 0 && fds[idxIn].revents != 0) {
      const std::string_view next = NextInput();
      SigpipeGuard guard;
      const ssize_t w = ::write(in.get(), next.data(), std::min<size_t>(next.size(), kWidePipe));
      if (w > 0) {
        ConsumeInput(static_cast<size_t>(w));
        if (closeWhenWritten && !HasInput()) in.Close();
      } else if (w < 0 && errno == EPIPE) {
        guard.Consume();  // the child stopped reading; what it produced still counts
        EndInput();
      } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
        EndInput();
      }
    }
    for (auto [idx, fd, sink] :
         {std::tuple{idxOut, &out, &result.out}, std::tuple{idxErr, &err, &result.err}}) {
      if (idx < 0 || fds[idx].revents == 0) continue;
      const ssize_t r = ::read(fd->get(), buffer.data(), buffer.size());
      if (r > 0 && sink == &result.err) {
        KeepErr(static_cast<size_t>(r));
      } else if (r > 0) {
        sink->append(buffer.data(), static_cast<size_t>(r));
        if (sink->size() > outLimit) fd->Close();
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        fd->Close();
      }
    }
    return {};
  }

  // Appends n bytes of the buffer to the collected standard error, within its limit.
  void KeepErr(size_t n) {
    std::string& kept = result.err;
    if (kept.size() > errLimit) return;  // cut already, the marker in place
    if (kept.size() + n <= errLimit) {
      kept.append(buffer.data(), n);
      return;
    }
    kept.append(buffer.data(), errLimit - kept.size());
    kept += errMarker;
  }

  // st, its failure kept first when it is the first.
  Status keepFirstFailure(Status st) {
    failure.Keep(st);
    return st;
  }

  void kill() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    EndInput();
    out.Close();
    err.Close();
    waitFor(pid);
    pid = -1;
  }
};

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}
ChildProcess::~ChildProcess() {
  if (state_) state_->kill();
}
ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    if (state_) state_->kill();
    state_ = std::move(other.state_);
  }
  return *this;
}

bool ChildProcess::running() const { return state_ && state_->pid > 0; }
pid_t ChildProcess::pid() const { return running() ? state_->pid : -1; }

Status ChildProcess::Start(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (!state_) state_ = std::make_unique<State>();
  State& s = *state_;
  if (s.pid > 0) return Error("exec: already started");
  if (argv.empty()) return Error("exec: no command");
  Result<std::string> path = lookPath(argv[0], options.env.Get("PATH"));
  if (!path.ok()) return path.error();

  std::vector<char*> cargv = cStrings(argv);
  std::vector<char*> cenv = cStrings(options.env.Entries());
  char* const* envp = cenv.data();
  const char* cwd = options.cwd.empty() ? nullptr : options.cwd.c_str();

  Result<Pipe> in = makePipe(), out = makePipe(), err = makePipe(), report = makePipe();
  for (const Result<Pipe>* p : {&in, &out, &err, &report}) {
    if (!p->ok()) return p->error();
  }

  pid_t pid = ::fork();
  if (pid < 0) return Error("fork/exec " + path.value() + ": " + ErrnoText(errno));
  if (pid == 0) {
    startChild(in.value().read.get(), out.value().write.get(), err.value().write.get(),
               report.value().write.get(), cwd, path.value().c_str(), cargv.data(), envp);
  }
  in.value().read.Close();
  out.value().write.Close();
  err.value().write.Close();
  report.value().write.Close();

  // The report pipe reaches its end when exec succeeds (close-on-exec) or the child gives up.
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t r = ::read(report.value().read.get(), reinterpret_cast<char*>(&failure) + got,
                       sizeof failure - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  if (got == sizeof failure) {
    waitFor(pid);
    return startError(failure, path.value(), options.cwd);
  }

  s = State{};
  s.pid = pid;
  s.in = std::move(in.value().write);
  s.out = std::move(out.value().read);
  s.err = std::move(err.value().read);
  setNonBlocking(s.in.get());
  setNonBlocking(s.out.get());
  setNonBlocking(s.err.get());
  // A large input or output crosses a wider pipe in far fewer wake-ups of either side; a pipe
  // that cannot be widened works as well, only slower.
  ::fcntl(s.in.get(), F_SETPIPE_SZ, kWidePipe);
  ::fcntl(s.out.get(), F_SETPIPE_SZ, kWidePipe);
  s.buffer.resize(kWidePipe);
  return {};
}

Status ChildProcess::Send(std::string piece) {
  State& s = *state_;
  if (!s.in.open() || s.failure.failed()) return {};
  if (!piece.empty()) s.queued.push_back(std::move(piece));
  return s.keepFirstFailure(s.step(0));
}

Status ChildProcess::Write(std::string_view data) {
  State& s = *state_;
  if (!s.in.open() || s.failure.failed()) return {};
  s.direct = data;
  Status st;
  while (st.ok() && s.in.open() && s.HasInput()) st = s.step(-1);
  s.direct = {};  // not ours to keep beyond this call
  return s.keepFirstFailure(std::move(st));
}

Status ChildProcess::Drain() {
  State& s = *state_;
  if (s.pid <= 0) return Error("wait: no child process");
  while (!s.failure.failed() && (s.in.open() || s.out.open() || s.err.open())) {
    if (s.in.open() && !s.HasInput()) {
      s.in.Close();
      continue;
    }
    s.failure.Keep(s.step(-1));
  }
  return s.failure.status();
}

void ChildProcess::LimitOut(size_t bytes) { state_->outLimit = bytes; }

Result<ProcessResult> ChildProcess::Finish() {
  State& s = *state_;
  if (s.pid <= 0) return Error("wait: no child process");
  FailureKeptElsewhere(Drain());  // in s.failure, returned below
  // Whatever happened to the streams, the child is reaped so it never lingers as a zombie.
  s.EndInput();
  s.out.Close();
  s.err.Close();
  const int status = waitFor(s.pid);
  const int waitErr = errno;
  s.pid = -1;
  if (s.failure.failed()) return s.failure.status().error();
  if (status < 0) return Error(std::string("wait: ") + ErrnoText(waitErr));
  ProcessResult result = std::move(s.result);
  if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.coreDumped = WCOREDUMP(status);
  }
  return result;
}

Status ChildProcess::CollectUntil(const std::function<bool()>& ready) {
  State& s = *state_;
  if (s.pid <= 0) return Error("wait: no child process");
  while (!s.failure.failed() && (s.out.open() || s.err.open()) && !ready()) {
    s.failure.Keep(s.step(-1));
  }
  return s.failure.status();
}

void ChildProcess::Poll() {
  State& s = *state_;
  for (int round = 0; round < 64 && !s.failure.failed() && (s.out.open() || s.err.open());
       ++round) {
    const size_t before = s.result.out.size() + s.result.err.size();
    const bool wereOpen = s.out.open() && s.err.open();
    s.failure.Keep(s.step(0));
    if (s.result.out.size() + s.result.err.size() == before &&
        wereOpen == (s.out.open() && s.err.open())) {
      break;  // nothing was ready
    }
  }
}

void ChildProcess::EndInputWhenWritten() {
  State& s = *state_;
  s.closeWhenWritten = true;
  if (s.in.open() && !s.HasInput()) s.in.Close();
}

bool ChildProcess::OutputEnded() const { return !state_->out.open(); }

void ChildProcess::AwaitExit() {
  if (!running()) return;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 &&
         errno == EINTR) {
  }
}

bool ChildProcess::EndedCleanly() const {
  if (!running()) return false;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return false;
  }
  return info.si_pid == state_->pid && info.si_code == CLD_EXITED && info.si_status == 0;
}

void ChildProcess::LimitErr(size_t bytes, std::string marker) {
  state_->errLimit = bytes;
  state_->errMarker = std::move(marker);
}

std::string& ChildProcess::CollectedOut() { return state_->result.out; }
std::string& ChildProcess::CollectedErr() { return state_->result.err; }

void ChildProcess::ReserveOutput(size_t bytes) {
  if (!state_) return;
  std::string& out = state_->result.out;
  if (bytes <= out.capacity()) return;
  std::string kept;
  kept.swap(out);
  out.resize(bytes);  // writes every page once
  out.assign(kept);   // the capacity stays
}

void ChildProcess::Kill() {
  if (state_) state_->kill();
}

Result<ProcessResult> RunChild(const std::vector<std::string>& argv, std::string_view input,
                               const ProcessOptions& options) {
  ChildProcess child;
  if (Status st = child.Start(argv, options); !st.ok()) return st.error();
  FailureKeptElsewhere(child.Write(input));  // the child keeps it, and Finish returns it
  return child.Finish();
}

}  // namespace tarrow::utils
