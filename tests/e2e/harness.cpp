#include "e2e/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "base64.h"
#include "utils/process/process.h"

namespace tarrow::test {
namespace {

namespace fs = std::filesystem;

// Generous, for sanitizer builds on a busy machine.
constexpr auto kStartTimeout = std::chrono::seconds(30);
// Finish applies this twice, first to reading the output and then to the exit, so a stuck tool can
// hold a test for 240 seconds.
constexpr auto kFinishTimeout = std::chrono::seconds(120);

// Waits for the child to end, at most `limit`; its wait status, or nullopt if it still runs.
std::optional<int> WaitWithin(pid_t pid, std::chrono::milliseconds limit) {
  // The child is polled before the deadline is looked at, so even a limit of zero asks once.
  auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    // A wait that fails, as when the child was already reaped, must not look like "still running".
    // On Linux -1 decodes as neither a normal exit nor a signal, and WEXITSTATUS makes 255 of it.
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Unpacks the wait status into a ProcessResult so that Describe supplies the wording.
std::string DescribeStatus(int status) {
  utils::ProcessResult r;
  if (WIFSIGNALED(status)) {
    r.signal = WTERMSIG(status);
  } else {
    r.exitCode = WEXITSTATUS(status);
  }
  return r.Describe();
}

// Reads the first line the child writes, within the start timeout; empty when none came.
std::string ReadFirstLine(int fd) {
  // Reads in chunks, so bytes after the first newline may be taken from the pipe and dropped. It
  // suits only a descriptor that nobody reads afterwards.
  std::string line;
  auto deadline = Clock::now() + kStartTimeout;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left.count()));
    // An interrupted poll goes round again with the time left worked out afresh, so signals cannot
    // stretch the timeout.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file before a newline means that no writer is left. A partial line is then discarded
    // by the final check, not returned.
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  size_t nl = line.find('\n');
  return nl == std::string::npos ? "" : line.substr(0, nl);
}

// Makes every directory below `path` writable and searchable, so a test that took permissions
// away still leaves nothing behind.
void MakeRemovable(const fs::path& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link to a directory elsewhere is left alone and
  // nothing outside the tree has its mode changed.
  if (!fs::is_directory(fs::symlink_status(path, ec))) return;
  // The mode is set before the listing, since a directory without read and search permission
  // cannot be walked.
  chmod(path.c_str(), 0700);
  for (const fs::directory_entry& e : fs::directory_iterator(path, ec)) MakeRemovable(e.path());
}

}  // namespace

std::optional<std::string> Recorded::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    // The lengths are compared first: strncasecmp alone would accept "Content" as the start of
    // "Content-Type", and `name` need not end in a NUL.
    if (n.size() == name.size() && strncasecmp(n.data(), name.data(), n.size()) == 0) return v;
  }
  return std::nullopt;
}

StandIn::StandIn() : StandIn({"--api-key", kApiKey, "--management-token", kManagementToken}) {}

StandIn::StandIn(std::vector<std::string> args) { Start(args); }

// pid_ and port_ are set only once the port line has been read. After any failure pid_ stays -1,
// and the destructor has nothing to stop.
void StandIn::Start(const std::vector<std::string>& args) {
  int fds[2];
  // With O_CLOEXEC both pipe ends vanish at exec. The copy that dup2 makes on descriptor 1 does
  // not carry the flag, so it is the one that survives.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "the stand-in did not start: pipe: " << std::strerror(errno);
    return;
  }
  std::vector<std::string> argv = {STANDIN_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargv;
  // These pointers lead into the strings of argv, which must not change from here on. Building
  // them before the fork spares the child any allocation.
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t parent = getpid();

  pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test process even when that one dies without running destructors.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal would ever come. A changed
    // parent id reveals that case.
    if (getppid() != parent) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    // A blocked signal stays blocked across exec, so a mask inherited from the test runner could
    // keep SIGTERM from stopping the server.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (dup2(fds[1], STDOUT_FILENO) < 0) _exit(1);
    execv(cargv[0], cargv.data());
    _exit(127);
  }
  // While the parent held this end, the pipe would never reach end of file, and a child that died
  // early would cost the whole start timeout.
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    ADD_FAILURE() << "the stand-in did not start: fork: " << std::strerror(errno);
    return;
  }
  std::string line = ReadFirstLine(fds[0]);
  close(fds[0]);
  const std::string prefix = "listening on 127.0.0.1:";
  if (line.rfind(prefix, 0) == 0) {
    pid_ = pid;
    port_ = std::atoi(line.c_str() + prefix.size());
    return;
  }
  kill(pid, SIGKILL);
  // Reaps the child and learns how it ended. One that had already ended keeps its own status, so a
  // failed exec is reported as exit 127 and not as the SIGKILL.
  std::optional<int> status = WaitWithin(pid, std::chrono::seconds(5));
  ADD_FAILURE() << "the stand-in did not start: no port line (got \"" << line << "\"), "
                << (status ? DescribeStatus(*status) : std::string("still running"));
}

// The server has to answer SIGTERM with exit status 0 within ten seconds. A crash at any time
// during the test therefore fails the test here, even if its own checks passed.
StandIn::~StandIn() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  std::optional<int> status = WaitWithin(pid_, std::chrono::seconds(10));
  if (!status) {
    kill(pid_, SIGKILL);
    status = WaitWithin(pid_, std::chrono::seconds(10));
    ADD_FAILURE() << "the stand-in did not stop on SIGTERM";
    return;
  }
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
      << "the stand-in ended with " << DescribeStatus(*status);
}

std::string StandIn::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string StandIn::Control(const std::string& method, const std::string& path,
                             const std::string& body) {
  // Each call makes its own client and so its own connection, which is why control calls show up
  // in AcceptedConnections. Any method other than "GET" is sent as a POST.
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(120);
  client.set_write_timeout(120);
  httplib::Result res = method == "GET" ? client.Get(path.c_str())
                                        : client.Post(path.c_str(), body, "application/json");
  if (!res) {
    ADD_FAILURE() << method << " " << path << ": " << httplib::to_string(res.error());
    return "";
  }
  if (res->status != 200) {
    // A wrong status is recorded as a failure, but the body is still returned. Only a call without
    // a response gives "", which the JSON readers below must cope with.
    ADD_FAILURE() << method << " " << path << ": status " << res->status << ": " << res->body;
  }
  return res->body;
}

void StandIn::Override(const OverrideRule& rule) {
  // The body travels as Base64 because JSON text has to be valid UTF-8, while a canned answer may
  // hold any bytes.
  nlohmann::json j = {{"method", rule.method},
                      {"path", rule.path},
                      {"status", rule.status},
                      {"body_base64", standin::Base64Encode(rule.body)},
                      {"headers", nlohmann::json::object()},
                      {"times", rule.times}};
  // The headers form a JSON object, so a name given twice keeps only its last value.
  for (const auto& [name, value] : rule.headers) j["headers"][name] = value;
  // Optional members are sent only when set. A cutAfter of 0 is a real value and goes out as 0,
  // which differs from leaving it out.
  if (rule.cutAfter) j["cut_after"] = *rule.cutAfter;
  if (!rule.drop.empty()) j["drop"] = rule.drop;
  if (rule.query) j["query"] = *rule.query;
  Control("POST", "/_standin/override", j.dump());
}

std::vector<Recorded> StandIn::Requests() {
  std::vector<Recorded> out;
  // The last argument turns parse exceptions off: bad or empty text gives a discarded value, which
  // is not an array and ends in the failure below.
  nlohmann::json list = nlohmann::json::parse(Control("GET", "/_standin/requests"), nullptr, false);
  if (!list.is_array()) {
    ADD_FAILURE() << "the stand-in's request log is not a JSON array";
    return out;
  }
  for (const nlohmann::json& j : list) {
    Recorded r;
    // at() throws when a member is absent, so a record of another shape stops the test and is not
    // read as defaults.
    r.method = j.at("method").get<std::string>();
    r.connection = j.at("connection").get<uint64_t>();
    r.waiting = j.at("waiting").get<bool>();
    r.inFlight = j.at("in_flight").get<size_t>();
    r.target = j.at("target").get<std::string>();
    r.path = j.at("path").get<std::string>();
    r.query = j.at("query").get<std::string>();
    for (const nlohmann::json& h : j.at("headers")) {
      r.headers.emplace_back(h.at(0).get<std::string>(), h.at(1).get<std::string>());
    }
    r.body = standin::Base64Decode(j.at("body_base64").get<std::string>()).value_or("");
    r.bodySize = j.at("body_size").get<size_t>();
    r.bodyTruncated = j.at("body_truncated").get<bool>();
    r.bodySha256 = j.at("body_sha256").get<std::string>();
    out.push_back(std::move(r));
  }
  return out;
}

void StandIn::Hold(const std::string& method, const std::string& path, int times, int skip,
                   const std::optional<std::string>& query) {
  nlohmann::json j = {{"method", method}, {"path", path}, {"times", times}, {"skip", skip}};
  if (query) j["query"] = *query;
  Control("POST", "/_standin/hold", j.dump());
}

size_t StandIn::Release(const std::string& method, const std::string& path) {
  const auto j =
      nlohmann::json::parse(Control("POST", "/_standin/release",
                                    nlohmann::json{{"method", method}, {"path", path}}.dump()),
                            nullptr, false);
  // A reply that is no JSON object counts as nothing released.
  return j.is_object() ? j.value("released", size_t{0}) : 0;
}

bool StandIn::WaitForHeld(const std::string& method, const std::string& path, size_t count,
                          std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    size_t held = 0;
    // Every round fetches the whole request log over a new connection, so waiting here raises
    // AcceptedConnections. The log is read before the deadline is checked, so there is at least
    // one look.
    for (const Recorded& r : Requests()) held += r.waiting && r.method == method && r.path == path;
    if (held >= count) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

uint64_t StandIn::AcceptedConnections() {
  const nlohmann::json j =
      nlohmann::json::parse(Control("GET", "/_standin/connections"), nullptr, false);
  return j.is_object() ? j.value("accepted", uint64_t{0}) : 0;
}

size_t ConnectionsUsed(const std::vector<Recorded>& requests) {
  std::set<uint64_t> ids;
  // The set drops repeats: requests on connections 3, 3 and 5 count as 2.
  for (const Recorded& r : requests) ids.insert(r.connection);
  return ids.size();
}

void StandIn::Reset() { Control("POST", "/_standin/reset"); }

void StandIn::SeedFunctions(const std::string& json) {
  Control("POST", "/_standin/functions", json);
}

std::string StandIn::StoredFunctions() { return Control("GET", "/_standin/functions"); }

namespace {

// The environment of a run: PATH, HOME, TMPDIR, the sanitizer settings (so that a sanitizer
// build reports as configured) from ours, TZ=UTC, then env.
std::vector<std::string> runEnvironment(const Env& env) {
  Env full;
  // The sanitizer settings travel along, so a sanitizer build of tarrow reports as configured.
  for (const char* name : {"PATH", "HOME", "TMPDIR", "ASAN_OPTIONS", "UBSAN_OPTIONS",
                           "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
    // A variable we do not have is left out, not passed as empty. Settings from the developer's
    // shell, such as KORVANTA_API_KEY, reach the tool only if the test names them.
    if (const char* value = getenv(name)) full[name] = value;
  }
  full["TZ"] = "UTC";
  // Applied last, so that a test can replace even TZ or PATH.
  for (const auto& [name, value] : env) full[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : full) out.push_back(name + "=" + value);
  return out;
}

RunResult runToEnd(const std::vector<std::string>& argv, const Env& env, const std::string& cwd,
                   std::string_view stdinData) {
  utils::ProcessOptions options;
  options.env = utils::Environment(runEnvironment(env));
  options.cwd = cwd;

  RunResult result;
  Result<utils::ProcessResult> run = utils::RunChild(argv, stdinData, options);
  if (!run.ok()) {
    // The caller then gets empty output and status -1, which no finished run can have.
    ADD_FAILURE() << "tarrow did not start: " << run.error().text();
    return result;
  }
  result.out = std::move(run.value().out);
  result.err = std::move(run.value().err);
  // Follows the shell's convention: a run ended by signal 9 gives 137.
  result.status = run.value().signal ? 128 + run.value().signal : run.value().exitCode;
  return result;
}

// Read before main, as every later use may be in a child between fork and exec.
std::string programUnderTest(const char* variable, const char* built) {
  const char* named = std::getenv(variable);  // NOLINT(concurrency-mt-unsafe): before any thread
  // A variable set to the empty string counts as unset.
  return named != nullptr && *named != '\0' ? named : built;
}
// Set during static initialisation, whose order across source files is not fixed, so initialisers
// of globals elsewhere must not call TarrowBin or DriverBin.
const std::string kTarrowBin = programUnderTest("TARROW_TEST_BIN", TARROW_BIN);
const std::string kDriverBin = programUnderTest("TARROW_TEST_DRIVER", DRIVER_BIN);

}  // namespace

const std::string& TarrowBin() { return kTarrowBin; }
const std::string& DriverBin() { return kDriverBin; }

std::vector<std::string> DirectoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    // Names come in the order readdir gives, which is not sorted; a test that compares lists has
    // to sort them.
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

// Only standard output is captured; standard input and standard error are the test runner's own.
// The environment is taken by value because execve wants pointers to writable text.
PeakRun RunForPeak(const std::vector<std::string>& args, std::vector<std::string> environment,
                   const std::function<void(std::string_view)>& sink) {
  PeakRun run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  std::vector<std::string> argv = {kTarrowBin};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> av, ev;
  for (auto& a : argv) av.push_back(a.data());
  for (auto& e : environment) ev.push_back(e.data());
  av.push_back(nullptr);
  ev.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execve(av[0], av.data(), ev.data());
    ::_exit(127);
  }
  ::close(out[1]);
  char buf[65536];
  // The output is drained before the wait, as a child facing a full pipe would never exit. Each
  // view points into buf and holds only until sink returns.
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) sink({buf, static_cast<size_t>(n)});
  ::close(out[0]);
  int status = 0;
  // wait4 reports on this one child, whereas getrusage for children would give the largest of all
  // those reaped so far.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.peakKiB = usage.ru_maxrss;
  return run;
}

RunResult RunTarrow(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                    std::string_view stdinData) {
  std::vector<std::string> argv = {kTarrowBin};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToEnd(argv, env, cwd, stdinData);
}

RunResult RunTarrowLimited(const std::vector<std::string>& limits,
                           const std::vector<std::string>& args, const Env& env,
                           const std::string& cwd) {
  // The shell sets the limits in the child and then becomes tarrow, so they hold from its start;
  // it closes any descriptor inherited beyond the standard three, so a descriptor limit leaves
  // the same room whatever the test runner holds open.
  std::string script = "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- && ";
  // Limits {"-n 5", "-f 8"} add "ulimit -n 5 && ulimit -f 8 && ". A limit the shell refuses breaks
  // the chain, so the tool never runs without it.
  for (const std::string& limit : limits) script += "ulimit " + limit + " && ";
  // The word after the script becomes $0, here the program, and the rest become "$@". Arguments
  // with spaces or quotes thus arrive unchanged, with no escaping.
  script += "exec \"$0\" \"$@\"";
  std::vector<std::string> argv = {"/bin/sh", "-c", script, kTarrowBin};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToEnd(argv, env, cwd, "");
}

RunResult RunWithManagement(const std::string& managementBase, const std::vector<std::string>& args,
                            const Env& env, const std::string& cwd) {
  std::vector<std::string> argv = {kDriverBin, managementBase};
  argv.insert(argv.end(), args.begin(), args.end());
  return runToEnd(argv, env, cwd, "");
}

LiveTarrow::LiveTarrow(const std::vector<std::string>& args, const Env& env, Stdout stdoutKind,
                       const std::string& cwd) {
  // -1 marks an end that is not open, and the closing code after the fork and in the destructor
  // goes by it.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  if (pipe2(errPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  int childOut = outPipe[1];
  if (stdoutKind == Stdout::ReaderGone) {
    close(outPipe[0]);  // before the fork: no reader exists anywhere
    outPipe[0] = -1;
  } else if (stdoutKind != Stdout::Pipe) {
    close(outPipe[0]);
    close(outPipe[1]);
    outPipe[0] = -1;
    childOut = stdoutKind == Stdout::Full ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    // Storing the replacement here lets the parent close it after the fork just as it would the
    // pipe's writing end.
    outPipe[1] = childOut;
  }
  std::vector<std::string> argv = {kTarrowBin};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envs = runEnvironment(env);
  std::vector<char*> cargv, cenv;
  for (std::string& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (std::string& e : envs) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(1);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);  // the tool must guard itself against a reader that goes away
    if (childOut >= 0) {
      if (dup2(childOut, STDOUT_FILENO) < 0) _exit(126);
    } else {
      close(STDOUT_FILENO);
    }
    if (dup2(errPipe[1], STDERR_FILENO) < 0) _exit(126);
    int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != STDIN_FILENO) dup2(devNull, STDIN_FILENO);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
    execve(cargv[0], cargv.data(), cenv.data());
    _exit(127);
  }
  // The parent has to give up its writing ends, or ReadSome would never see end of file and Finish
  // would run into its timeout.
  if (outPipe[1] >= 0) close(outPipe[1]);
  close(errPipe[1]);
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return;
  }
  // The constructor does not wait for the exec. A program that could not be started shows up
  // later, as status 127 from Finish.
  pid_ = pid;
}

// Kills a tool that Finish has not reaped, either because the test returned early or because
// Finish timed out.
LiveTarrow::~LiveTarrow() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    WaitWithin(pid_, std::chrono::seconds(10));
  }
  if (outFd_ >= 0) close(outFd_);
  if (errFd_ >= 0) close(errFd_);
}

bool LiveTarrow::ReadSome(Clock::time_point deadline) {
  pollfd fds[2];
  nfds_t n = 0;
  for (int fd : {outFd_, errFd_}) {
    // Closed streams are left out. With both closed there is nothing to poll, and the callers'
    // loops end.
    if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
  }
  if (n == 0) return false;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return false;
  const int ready = poll(fds, n, static_cast<int>(left.count()));
  // Reports progress although nothing was read, so that the caller comes back with the same
  // deadline.
  if (ready < 0 && errno == EINTR) return true;
  if (ready <= 0) return false;
  for (nfds_t i = 0; i < n; ++i) {
    // Any event counts, not just POLLIN: a hang-up without data has to reach read, whose 0 then
    // closes the stream.
    if (fds[i].revents == 0) continue;
    char buf[65536];
    const ssize_t got = read(fds[i].fd, buf, sizeof buf);
    if (got < 0 && errno == EINTR) continue;
    // Both references are picked before the close, because setting fd to -1 would spoil the
    // comparison that tells the two streams apart.
    int& fd = fds[i].fd == outFd_ ? outFd_ : errFd_;
    std::string& text = fds[i].fd == outFd_ ? out_ : err_;
    if (got <= 0) {
      close(fd);
      fd = -1;
    } else {
      text.append(buf, static_cast<size_t>(got));
    }
  }
  return true;
}

void LiveTarrow::CloseStdout() {
  if (outFd_ >= 0) close(outFd_);
  // ReadSome skips the stream from now on; text already read stays in out_.
  outFd_ = -1;
}

bool LiveTarrow::ReadUntil(std::string_view text, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  // Searches all output since the start, so text split over two reads is found, and so is text
  // that arrived before this call. ReadSome drains standard error too, which keeps the tool from
  // blocking on it meanwhile.
  while (out_.find(text) == std::string::npos) {
    if (outFd_ < 0 || !ReadSome(deadline)) return out_.find(text) != std::string::npos;
  }
  return true;
}

void LiveTarrow::Signal(int sig) {
  // A tool that has exited but is not yet reaped keeps its process id, so the signal cannot hit a
  // stranger. After Finish pid_ is -1 and nothing is sent.
  if (pid_ > 0) ::kill(pid_, sig);
}

RunResult LiveTarrow::Finish() {
  RunResult result;
  const auto deadline = Clock::now() + kFinishTimeout;
  // Reading comes before waiting: a tool blocked on a full pipe would never exit.
  while (ReadSome(deadline)) {
  }
  if (outFd_ >= 0 || errFd_ >= 0) ADD_FAILURE() << "tarrow did not close its output in time";
  if (pid_ > 0) {
    std::optional<int> status = WaitWithin(pid_, kFinishTimeout);
    if (!status) {
      ADD_FAILURE() << "tarrow did not end in time";
      return result;
    }
    // Once reaped, the id may be reused, so Signal and the destructor must no longer use it. A
    // second Finish returns the same text, but status -1.
    pid_ = -1;
    result.status = WIFSIGNALED(*status) ? 128 + WTERMSIG(*status) : WEXITSTATUS(*status);
  }
  result.out = out_;
  result.err = err_;
  return result;
}

const std::string kMissingKey =
    "❌ Configuration load failed: 必须设置 API Key\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export KORVANTA_API_KEY=xxx\n"
    "2. .env 文件: KORVANTA_API_KEY=xxx\n"
    "3. 命令行参数: -key xxx\n";

const std::string kMissingUrl =
    "❌ Configuration load failed: 必须设置 API URL\n"
    "可以通过以下方式设置:\n"
    "1. 环境变量: export KORVANTA_API_URL=xxx\n"
    "2. .env 文件: KORVANTA_API_URL=xxx\n"
    "3. 命令行参数: -u xxx\n";

int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address carries port 0, which asks the kernel to choose a free port; getsockname
  // then tells which. Nothing reserves the port after the close, so it is best used soon.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return 1;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < len; ++i) {
    // High half first, and always two digits: byte 0x0a gives "0a", and the 32 bytes of a digest
    // give 64 characters.
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the XXXXXX, so this has to be a writable array and not a
  // pointer to a literal.
  char pattern[] = "/tmp/tarrow-e2e-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  // Permissions are changed only if the plain removal failed, and then the removal is tried once
  // more.
  if (ec) {
    MakeRemovable(path_);
    fs::remove_all(path_, ec);
  }
}

std::string TempDir::Write(const std::string& rel, std::string_view content) const {
  // rel has to be relative: joined to an absolute path, fs::path drops path_ and the file would
  // land outside the directory.
  fs::path full = fs::path(path_) / rel;
  fs::create_directories(full.parent_path());
  std::ofstream f(full, std::ios::binary | std::ios::trunc);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  EXPECT_TRUE(f.good()) << "cannot write " << full;
  return full.string();
}

std::string TempDir::Mkdir(const std::string& rel) const {
  fs::path full = fs::path(path_) / rel;
  fs::create_directories(full);
  return full.string();
}

std::optional<std::string> TempDir::Read(const std::string& rel) const {
  std::ifstream f(fs::path(path_) / rel, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream s;
  // An empty file sets the fail bit on s, but str() still gives "", so empty stays distinct from
  // unreadable.
  s << f.rdbuf();
  return s.str();
}

bool TempDir::Exists(const std::string& rel) const {
  std::error_code ec;
  // Looks at the entry itself, so a symbolic link whose target is gone still exists.
  return fs::exists(fs::symlink_status(fs::path(path_) / rel, ec));
}

void ExecTarrow(const std::vector<std::string>& args, std::vector<std::string> environment,
                const std::string& cwd) {
  std::vector<char*> envp, argv = {const_cast<char*>(kTarrowBin.c_str())};
  for (auto& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // Unlike in RunTarrow, an empty cwd does not mean ours: chdir("") fails and the child exits with
  // 126. Status 127 is left for a failed exec.
  if (::chdir(cwd.c_str()) != 0) ::_exit(126);
  ::execve(kTarrowBin.c_str(), argv.data(), envp.data());
  ::_exit(127);
}

}  // namespace tarrow::test
