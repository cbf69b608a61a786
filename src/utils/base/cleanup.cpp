#include "utils/base/cleanup.h"

#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <vector>

namespace tarrow::utils {

namespace {

constexpr int kSlots = 8;
// Every signal whose default action ends the process, except those a fault raises in the thread
// that caused it (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP: the state they leave is not to be
// trusted, and debuggers and sanitizers watch them), SIGPIPE and SIGXFSZ (ignored: the failed
// write is reported), and SIGKILL and SIGSTOP (which cannot be caught). The real-time signals are
// added when the handlers are installed.
constexpr int kCaught[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGABRT,   SIGUSR1,
                           SIGUSR2,   SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                           SIGVTALRM, SIGPROF, SIGIO,   SIGPWR,    SIGSYS};

struct FileSlot {
  std::atomic<bool> used{false};
  char file[PATH_MAX];
  char folder[PATH_MAX];
  // A shared folder's descriptor: the two go only when no one else holds it.
  std::atomic<int> lock{-1};
};

FileSlot gFiles[kSlots];
std::atomic<pid_t> gChildren[kSlots];
std::mutex gClaim;  // taking and giving back slots; never touched by the handler
std::atomic<int> gLineFd{-1};
std::atomic<bool> gLineShown{false};
constexpr char kEraseLine[] = "\r\x1b[2K";

// The signal note, in two buffers: the writer fills the one the handler is not told of, then
// names it. Once a handler has claimed the note, the writer stops, so a handler on another
// thread never reads a buffer while it is being filled.
char gNotes[2][kMaxSignalNote];
std::atomic<size_t> gNoteSize[2];
std::atomic<int> gNoteShown{-1};  // the buffer that holds the note; -1: none
std::atomic<bool> gNoteClaimed{false};
// Set by the first handler to run. The handlers block one another only on their own thread: a
// second signal taken by another thread meanwhile leaves the clean-up and the note to the first,
// which ends the process.
std::atomic<bool> gEnding{false};
// Threads between making a file and recording it (MakingGuardedFile).
std::atomic<int> gMaking{0};
// The signals the handlers take, filled in when they are installed.
sigset_t gCaughtSet;

// Until the files being made on other threads are recorded: a moment, and at most a tenth of a
// second, should such a thread wait on one that this handler interrupted.
void waitForMaking() {
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  while (gMaking.load() > 0) {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long elapsedNs =
        (now.tv_sec - start.tv_sec) * 1000000000LL + now.tv_nsec - start.tv_nsec;
    if (elapsedNs > 100000000LL) return;
    ::sched_yield();
  }
}

void writeNote(int sig) {
  if (sig != SIGINT && sig != SIGTERM) return;
  gNoteClaimed.store(true);
  const int shown = gNoteShown.load();
  if (shown < 0) return;
  [[maybe_unused]] const ssize_t w = ::write(STDERR_FILENO, gNotes[shown], gNoteSize[shown].load());
}

void onSignal(int sig) {
  if (gEnding.exchange(true)) return;
  const int savedErrno = errno;
  waitForMaking();
  for (std::atomic<pid_t>& child : gChildren) {
    const pid_t pid = child.exchange(0);
    if (pid <= 0) continue;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  for (FileSlot& slot : gFiles) {
    if (!slot.used.exchange(false)) continue;
    const int lock = slot.lock.load();
    if (lock >= 0 && ::flock(lock, LOCK_EX | LOCK_NB) != 0) continue;
    ::unlink(slot.file);
    ::rmdir(slot.folder);
  }
  // What stays on the screen is the command's own output, up to where it stopped.
  if (gLineShown.exchange(false)) {
    [[maybe_unused]] const ssize_t w = ::write(gLineFd.load(), kEraseLine, sizeof kEraseLine - 1);
  }
  writeNote(sig);
  // Die of the same signal, as the shell and the parent expect (status 128 + the signal).
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  sigset_t just;
  sigemptyset(&just);
  sigaddset(&just, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
  ::raise(sig);
  errno = savedErrno;
}

std::vector<int> caughtSignals() {
  std::vector<int> signals(std::begin(kCaught), std::end(kCaught));
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) signals.push_back(sig);
  return signals;
}

void installHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::vector<int> signals = caughtSignals();
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    for (int other : signals) sigaddset(&sa.sa_mask, other);
    gCaughtSet = sa.sa_mask;
    for (int sig : signals) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      // A signal the tool was started with ignored (nohup, a background job) stays ignored, and
      // one that something else handles already keeps its handler.
      if (old.sa_handler != SIG_DFL || (old.sa_flags & SA_SIGINFO) != 0) continue;
      ::sigaction(sig, &sa, nullptr);
    }
  });
}

}  // namespace

CleanupSlot GuardFiles(const std::string& file, const std::string& folder, int lockFd) {
  if (file.size() >= PATH_MAX || folder.size() >= PATH_MAX) return -1;
  installHandlers();
  std::lock_guard<std::mutex> lock(gClaim);
  for (int i = 0; i < kSlots; ++i) {
    FileSlot& slot = gFiles[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.file, file.c_str(), file.size() + 1);
    std::memcpy(slot.folder, folder.c_str(), folder.size() + 1);
    slot.lock.store(lockFd);
    slot.used.store(true);  // published only once both paths are in place
    return i;
  }
  return -1;
}

MakingGuardedFile::MakingGuardedFile() {
  installHandlers();
  ::pthread_sigmask(SIG_BLOCK, &gCaughtSet, &before_);
  gMaking.fetch_add(1);
  if (gEnding.load()) {
    gMaking.fetch_sub(1);
    for (;;) ::pause();  // the handler on another thread is ending the tool
  }
}

MakingGuardedFile::~MakingGuardedFile() {
  gMaking.fetch_sub(1);
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void ReleaseFiles(CleanupSlot slot) {
  if (slot < 0 || slot >= kSlots) return;
  std::lock_guard<std::mutex> lock(gClaim);
  gFiles[slot].used.store(false);
}

CleanupSlot GuardChild(pid_t pid) {
  if (pid <= 0) return -1;
  installHandlers();
  std::lock_guard<std::mutex> lock(gClaim);
  for (int i = 0; i < kSlots; ++i) {
    pid_t empty = 0;
    if (gChildren[i].compare_exchange_strong(empty, pid)) return i;
  }
  return -1;
}

void ReleaseChild(CleanupSlot slot) {
  if (slot < 0 || slot >= kSlots) return;
  gChildren[slot].store(0);
}

void GuardTerminalLine(int fd) {
  gLineFd.store(fd);
  installHandlers();
}

void LineShown(bool shown) { gLineShown.store(shown); }

void SetSignalNote(std::string_view text) {
  installHandlers();
  if (gNoteClaimed.load()) return;  // a handler is writing the last one: the tool is ending
  if (text.size() >= kMaxSignalNote) {
    // Cut where a character begins, leaving room for the line feed.
    size_t cut = kMaxSignalNote - 1;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  const int slot = gNoteShown.load() == 0 ? 1 : 0;
  std::memcpy(gNotes[slot], text.data(), text.size());
  size_t size = text.size();
  if (size == 0 || text.back() != '\n') gNotes[slot][size++] = '\n';
  gNoteSize[slot].store(size);
  gNoteShown.store(slot);
}

void ClearSignalNote() { gNoteShown.store(-1); }

}  // namespace tarrow::utils
