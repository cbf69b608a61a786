#include "cmd/response.h"

#include "utils/json.h"

namespace tarrow::cmd {

void PrintResponse(int status, std::string_view body, std::ostream& out) {
  out << "Response status code: " << status << "\n";
  const auto parsed = utils::ParseJSON(body);
  if (!parsed) {
    out << "Response content: " << body << "\n";
    return;
  }
  out << "Response content:\n" << utils::IndentJSON(*parsed) << "\n";
}

}  // namespace tarrow::cmd
