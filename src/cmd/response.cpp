#include "cmd/response.h"

#include "utils/base/text.h"
#include "utils/json/json.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

void PrintResponse(int status, std::string_view body, std::ostream& out) {
  const utils::InstanceText shown(out);
  out << "Response status code: " << status << "\n";
  const auto parsed = utils::ParseJSON(body);
  if (!parsed) {
    out << "Response content: " << shown(body) << "\n";
    return;
  }
  out << "Response content:\n" << shown(utils::IndentJSON(*parsed)) << "\n";
}

bool RefuseSlug(std::string_view slug, const Status& verdict, std::ostream& out) {
  if (verdict.ok()) return false;
  out << "❌ Invalid function slug " << utils::Quote(slug) << ": " << verdict.error().text() << "\n";
  return true;
}

}  // namespace tarrow::cmd
