// The pumping of a child's streams: input handed over in pieces and written as the pipe takes it,
// both outputs read at the same time (poll) within their limits, the first failure kept; and the
// ChildProcess and RunChild built on it. Starting the child is process_spawn.cpp's.
#include "utils/process/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <limits>
#include <string>
#include <tuple>
#include <utility>

#include "utils/base/sys.h"
#include "utils/process/process_child.h"

namespace tarrow::utils {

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
  int idleLimit = -1;  // ms a wait may last without progress; -1: no limit
  // The last progress of the wait under way: input taken, output, or a stream's end. Diagnostics
  // are none, so that a child that only prints them (a flood, a trickle) holds no wait for good.
  std::chrono::steady_clock::time_point moved;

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
    const bool waits = timeout < 0;
    int idle = 0;  // ms without progress so far
    if (waits && idleLimit >= 0) {
      const auto since = std::chrono::steady_clock::now() - moved;
      idle = static_cast<int>(std::min<std::chrono::milliseconds::rep>(
          std::chrono::duration_cast<std::chrono::milliseconds>(since).count(), idleLimit));
      timeout = idleLimit - idle;
    }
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
    if ((ready == 0 || idle == idleLimit) && waits && idleLimit >= 0) {
      // No progress for the whole limit: the child is ended (and reaped later, as ever).
      ::kill(pid, SIGKILL);
      EndInput();
      out.Close();
      err.Close();
      return Error("no progress for " + std::to_string(idleLimit / 1000) + " s");
    }
    if (ready == 0) return {};
    if (idxIn >= 0 && fds[idxIn].revents != 0) {
      const std::string_view next = NextInput();
      SigpipeGuard guard;
      const ssize_t w = ::write(in.get(), next.data(), std::min<size_t>(next.size(), kWidePipe));
      if (w > 0) {
        moved = std::chrono::steady_clock::now();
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
      if (r >= 0 && (r == 0 || sink == &result.out)) moved = std::chrono::steady_clock::now();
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
  Status KeepFirstFailure(Status st) {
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
  Result<SpawnedChild> child = spawnChild(argv, options);
  if (!child.ok()) return child.error();
  s = State{};
  s.pid = child.value().pid;
  s.in = std::move(child.value().in);
  s.out = std::move(child.value().out);
  s.err = std::move(child.value().err);
  s.buffer.resize(kWidePipe);
  return {};
}

Status ChildProcess::Send(std::string piece) {
  State& s = *state_;
  if (!s.in.open() || s.failure.failed()) return {};
  if (!piece.empty()) s.queued.push_back(std::move(piece));
  return s.KeepFirstFailure(s.step(0));
}

Status ChildProcess::Write(std::string_view data) {
  State& s = *state_;
  if (!s.in.open() || s.failure.failed()) return {};
  s.direct = data;
  s.moved = std::chrono::steady_clock::now();  // a wait starts
  Status st;
  while (st.ok() && s.in.open() && s.HasInput()) st = s.step(-1);
  s.direct = {};  // not ours to keep beyond this call
  return s.KeepFirstFailure(std::move(st));
}

Status ChildProcess::Drain() {
  State& s = *state_;
  if (s.pid <= 0) return Error("wait: no child process");
  s.moved = std::chrono::steady_clock::now();  // a wait starts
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

void ChildProcess::LimitIdle(std::chrono::milliseconds limit) {
  state_->idleLimit = static_cast<int>(
      std::min<std::chrono::milliseconds::rep>(limit.count(), std::numeric_limits<int>::max()));
}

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
  s.moved = std::chrono::steady_clock::now();  // a wait starts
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
