// What a shell command line prints, standard error included, for tests that drive outside tools
// (groff, mandoc, bash).
#pragma once

#include <cstdio>
#include <string>

namespace tarrow::test {

// The output of `sh -c command` with its standard error, or the message of a failure to start.
inline std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* p = popen(("{ " + command + "; } 2>&1").c_str(), "r");
  if (p == nullptr) return "<popen failed>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

}  // namespace tarrow::test
