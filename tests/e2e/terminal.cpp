// The built tarrow on a pseudo-terminal, read to its end.
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "e2e/harness.h"

namespace tarrow::test {

// Forks a child whose standard streams are the pseudo-terminal, gathers what the master side
// yields, reaps the child and returns the text with \r\n turned back into \n.
std::string OnTerminal(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                       const std::string& managementBase) {
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    const char* home = std::getenv("HOME");
    Env all = {{"PATH", std::getenv("PATH")},
               {"TZ", "UTC"},
               {"TERM", "dumb"},
               {"HOME", home ? home : "/"}};
    // Applied after the defaults, so env can replace any of them, TERM included.
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envText;
    for (const auto& [k, v] : all) envText.push_back(k + "=" + v);
    if (managementBase.empty()) ExecTarrow(args, std::move(envText), cwd);
    // With a management base the driver binary is executed instead, with that base ahead of the
    // tool's arguments.
    std::vector<char*> envp,
        argv = {const_cast<char*>(DriverBin().c_str()), const_cast<char*>(managementBase.c_str())};
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    ::execve(DriverBin().c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    // The 30 seconds restart with each chunk, so they limit silence, not the whole run.
    if (::poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the tool is gone
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(master);
  ::waitpid(pid, nullptr, 0);
  std::string out;
  for (size_t i = 0; i < got.size(); ++i) {
    // A \r is dropped just before \n: "a\rb\r\n" becomes "a\rb\n".
    if (got[i] == '\r' && i + 1 < got.size() && got[i + 1] == '\n') continue;
    out += got[i];
  }
  return out;
}

}  // namespace tarrow::test
