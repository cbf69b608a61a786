#include "utils/file.h"

#include <ostream>

#include "utils/json.h"

namespace tarrow::utils {

// ---- Response printing ----

void PrintResponse(int status, std::string_view body, std::ostream& out) {
  out << "Response status code: " << status << "\n";
  const auto parsed = ParseJSON(body);
  if (!parsed) {
    out << "Response content: " << body << "\n";
    return;
  }
  out << "Response content:\n" << IndentJSON(*parsed) << "\n";
}

// ---- Function directory loader ----

Result<std::vector<model::FileItem>> LoadFiles(const std::string& dir, std::ostream& warn) {
  (void)warn;
  return Error("not implemented: " + dir);
}

}  // namespace tarrow::utils
