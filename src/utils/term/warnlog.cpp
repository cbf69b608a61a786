#include "utils/term/warnlog.h"

#include <cstdio>

namespace tarrow::utils {

std::string WarnStamp(std::time_t t) {
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) local = std::tm{};
  char buf[64];
  const int n =
      std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                    local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

void LogWarning(std::ostream& out, std::string_view message) {
  // Built first and written once, so the line is not interleaved with other output.
  std::string line = WarnStamp(std::time(nullptr));
  line.append(message);
  line += '\n';
  out << line;
  out.flush();
}

}  // namespace tarrow::utils
