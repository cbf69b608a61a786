#include "cmd/secrets_change.h"

#include "cmd/indicator.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

int sendSecretsChange(const Settings& cfg, std::string_view verb, std::string_view done,
                      const std::function<client::Triple(client::SecretsClient&)>& send,
                      utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const WaitingIndicator waiting(ctx);
  client::SecretsClient secrets = client::NewSecretsClient(ctx.env, cfg.APIKey, cfg.APIUrl);
  const client::Triple response = send(secrets);
  if (!response.result.ok()) {
    io.out << "❌ Failed to " << verb
           << " secrets: " << utils::InstanceText(io.out)(response.result.error().text()) << "\n";
    return 1;
  }
  if (response.status != 200 && response.status != 201) {
    io.out << "❌ Failed to " << verb << " secrets (status " << response.status << ")\n"
           << utils::InstanceText(io.out)(response.body) << "\n";
    HintAfterRequest(io, cfg, response.status);
    return 1;
  }
  io.out << "✅ Secrets " << done << " successfully!\n";
  return 0;
}

}  // namespace tarrow::cmd
