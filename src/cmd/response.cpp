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
  std::string text = response.result.error().text();
  // The two statuses a deploy takes for success; after any other one it failed however the
  // answer ends. The break may come anywhere after the status line: in the header block, in the
  // body, or as silence.
  const char* status = response.answered == 200   ? "200 OK"
                       : response.answered == 201 ? "201 Created"
                                                  : nullptr;
  if (status == nullptr) return text;
  text.append(" (").append(who).append(" answered ").append(status);
  text.append(response.undecoded ? ", then sent a body that could not be decoded"
                                 : ", then the answer broke off");
  text.append(": the function may be deployed)");
  return text;
}

bool RefuseSlug(std::string_view slug, const Status& verdict, std::ostream& out) {
  if (verdict.ok()) return false;
  out << "❌ Invalid function slug " << utils::Quote(slug) << ": " << verdict.error().text() << "\n";
  return true;
}

}  // namespace tarrow::cmd
