// A process's own memory as the kernel counts it, for tests that measure what a step takes in a
// child of their own.
#pragma once

#include <fstream>
#include <string>

namespace tarrow::test {

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), -1 when it is not there.
inline long StatusKiB(const std::string& field) {
  std::ifstream in("/proc/self/status");
  long kib = -1;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) kib = std::stol(line.substr(field.size() + 1));
  }
  return kib;
}

// Forgets the peak so far: VmHWM starts again from what the process holds now.
inline bool ForgetPeak() {
  return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
}

}  // namespace tarrow::test
