#include <memory>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "utils/term/output.h"
#include "utils/term/tabwriter.h"

namespace tarrow::cmd {

int runSecretsList(const ConnectionFlags& connection, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(connection, ctx);
  if (!cfg) return 1;
  const utils::InstanceText shown(io.out);
  const WaitingIndicator waiting(ctx);
  const client::SecretsList listed =
      client::NewSecretsClient(ctx.env, cfg.value().APIKey, cfg.value().APIUrl).ListSecrets();
  if (!listed.result.ok()) {
    io.out << "❌ Failed to list secrets: " << shown(listed.result.error().text()) << "\n";
    HintAfterRequest(io, cfg.value(), listed.status);
    return 1;
  }
  if (listed.status != 200) {
    io.out << "❌ Failed to list secrets (status " << listed.status << ")\n";
    HintAfterRequest(io, cfg.value(), listed.status);
    return 1;
  }
  if (listed.secrets.empty()) {
    io.out << "No secrets found\n";
    return 0;
  }
  io.out << "Found " << listed.secrets.size() << " secret(s):\n\n";
  utils::TabWriter table(io.out, 0, 3, ' ');
  table << "NAME\tVALUE (SHA256)\tUPDATED AT\n";
  table << "----\t--------------\t----------\n";
  for (const auto& s : listed.secrets) {
    table << shown.Field(s.Name) << "\t" << shown.Field(s.Value) << "\t" << shown.Field(s.UpdatedAt)
          << "\n";
  }
  table.Flush();
  return 0;
}

void registerSecretsList(cli::Command& root, const ConnectionFlags& connection) {
  auto c = std::make_unique<cli::Command>();
  c->use = "list";
  c->shortDesc = "List all secrets";
  c->longDesc =
      "List all secrets for your Edge Functions.\n\n"
      "Note: Secret values are displayed as SHA256 hashes for security purposes.";
  c->example =
      "  # List all secrets\n"
      "  tarrow secrets list";
  const ConnectionFlags* conn = &connection;
  c->run = [conn](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runSecretsList(*conn, ctx);
  };
  c->manual = instanceManual();
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
