// The pair of streams a command writes to. Execute() hands in std::cout and std::cerr; tests hand
// in string streams, so every handler can be run in-process as well as end to end.
#pragma once

#include <ostream>

namespace tarrow::utils {

struct IO {
  std::ostream& out;
  std::ostream& err;
};

}  // namespace tarrow::utils
