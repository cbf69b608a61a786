// The stamp in front of warning lines.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <string>

#include "utils/term/warnlog.h"

namespace tarrow::utils {
namespace {

TEST(WarnStamp, LocalDateAndTime) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  EXPECT_EQ(WarnStamp(1738332309), "2025/01/31 14:05:09 ");
  ::setenv("TZ", "XYZ-3", 1);  // three hours east
  ::tzset();
  EXPECT_EQ(WarnStamp(1738332309), "2025/01/31 17:05:09 ");
  EXPECT_EQ(WarnStamp(0), "1970/01/01 03:00:00 ");
  if (old) {
    ::setenv("TZ", saved.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace tarrow::utils
