#include "client/url.h"
#include "cmd/response.h"
#include "cmd/transfer.h"

namespace tarrow::cmd {

bool CheckTransferFlags(const cli::Command& cmd, std::initializer_list<const char*> urlFlags,
                        std::ostream& out) {
  if (!cmd.GetBool("all")) {
    const std::string& slug = cmd.GetString("slug");
    if (RefuseSlug(slug, client::SlugError(slug), out)) return false;
  }
  for (const char* flag : urlFlags) {
    if (auto err = client::BaseURLError(cmd.GetString(flag))) {
      out << "❌ Invalid --" << flag << ": " << *err << "\n";
      return false;
    }
  }
  return true;
}

}  // namespace tarrow::cmd
