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

std::string DeployFailureText(const client::Triple& response, std::string_view who) {
  const Error& e = response.result.error();
  std::string text = e.text();
  if (e.kind() != ErrorKind::HttpRead) return text;
  // The two statuses a deploy takes for success; any other one fails however its body ends.
  const char* status = response.status == 200   ? "200 OK"
                       : response.status == 201 ? "201 Created"
                                                : nullptr;
  if (status == nullptr) return text;
  text.append(" (").append(who).append(" answered ").append(status);
  text.append(", then the answer broke off: the function may be deployed)");
  return text;
}

bool RefuseSlug(std::string_view slug, const Status& verdict, std::ostream& out) {
  if (verdict.ok()) return false;
  out << "❌ Invalid function slug " << utils::Quote(slug) << ": " << verdict.error().text() << "\n";
  return true;
}

}  // namespace tarrow::cmd
