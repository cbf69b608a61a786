#include "utils/file.h"

namespace tarrow::utils {

// ---- Response printing ----

void PrintResponse(int status, std::string_view body, std::ostream& out) {
  (void)status;
  (void)body;
  (void)out;
}

// ---- Function directory loader ----

Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& warn) {
  (void)warn;
  return Error("not implemented: " + dir);
}

}  // namespace tarrow::utils
