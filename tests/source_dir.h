// The source tree the tests read: this checkout, or the copy that TARROW_TEST_SOURCE_DIR names
// (the unprivileged run's, whose user may not reach the checkout).
#pragma once

#include <cstdlib>
#include <string>

namespace tarrow::test {

inline std::string SourceDir() {
  const char* copy = std::getenv("TARROW_TEST_SOURCE_DIR");
  return copy != nullptr && *copy != '\0' ? copy : SOURCE_DIR;
}

}  // namespace tarrow::test
