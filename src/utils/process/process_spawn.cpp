// Starting a child: the program looked up in a PATH (never through a relative entry), its pipes,
// fork and exec with the child set up as a fresh program (its ends placed on 0, 1 and 2, default
// signals, none blocked), and the report through a close-on-exec pipe of a start that failed.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "utils/process/process_child.h"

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
  return Error("exec: " + quoteName(name) + ": executable file not found in $PATH",
               ErrorKind::NotInPath);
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

void setNonBlocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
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

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

Result<SpawnedChild> spawnChild(const std::vector<std::string>& argv,
                                const ProcessOptions& options) {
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

  SpawnedChild child;
  child.pid = pid;
  child.in = std::move(in.value().write);
  child.out = std::move(out.value().read);
  child.err = std::move(err.value().read);
  setNonBlocking(child.in.get());
  setNonBlocking(child.out.get());
  setNonBlocking(child.err.get());
  // A large input or output crosses a wider pipe in far fewer wake-ups of either side; a pipe
  // that cannot be widened works as well, only slower.
  ::fcntl(child.in.get(), F_SETPIPE_SZ, kWidePipe);
  ::fcntl(child.out.get(), F_SETPIPE_SZ, kWidePipe);
  return child;
}

}  // namespace tarrow::utils
