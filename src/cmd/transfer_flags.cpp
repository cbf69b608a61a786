#include "cmd/transfer_flags.h"

#include <utility>

#include "client/url.h"
#include "cmd/response.h"

namespace tarrow::cmd {

void AddTransferFlags(cli::Command& cmd, TransferFlags& flags, std::string allUsage) {
  cmd.TextFlag(&flags.slug, "slug", 's', "", "Function slug (mutually exclusive with --all)");
  cmd.SwitchFlag(&flags.all, "all", 0, std::move(allUsage));
  cmd.TextFlag(&flags.targetKey, "target-key", 0, "", "Target instance's API Key (required)")
      .Secret();
  cmd.TextFlag(&flags.targetURL, "target-url", 0, "", "Target instance's URL (required)");
  cmd.TextFlag(&flags.name, "name", 'n', "", "Function display name (only for single function)");
  cmd.MarkRequired("target-key");
  cmd.MarkRequired("target-url");
  cmd.MarkOneRequired({"slug", "all"});
  cmd.MarkMutuallyExclusive({"slug", "all"});
}

namespace {

// True, after its line, when url is no instance URL.
bool refuseURL(const char* flag, const std::string& url, std::ostream& out) {
  const Status st = client::CheckBaseURL(url);
  if (!st.ok()) out << "❌ Invalid --" << flag << ": " << st.error().text() << "\n";
  return !st.ok();
}

}  // namespace

bool CheckTransferFlags(const TransferFlags& flags, const std::string* sourceURL,
                        std::ostream& out) {
  if (!flags.all && RefuseSlug(flags.slug, client::CheckSlug(flags.slug), out)) return false;
  if (sourceURL != nullptr && refuseURL("source-url", *sourceURL, out)) return false;
  return !refuseURL("target-url", flags.targetURL, out);
}

}  // namespace tarrow::cmd
