#include <memory>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

int runSecretsUnset(const ConnectionFlags& connection, const std::vector<std::string>& names,
                    utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(connection, ctx);
  if (!cfg) return 1;
  io.out << "🗑️  Deleting " << names.size() << " secret(s):\n";
  for (const std::string& name : names) io.out << "   - " << name << "\n";

  // The names go out exactly as typed: deleting is never refused for a name set could not make.
  const WaitingIndicator waiting(ctx);
  const client::Triple response =
      client::NewSecretsClient(ctx.env, cfg.value().APIKey, cfg.value().APIUrl)
          .DeleteSecrets(names);
  if (!response.result.ok()) {
    io.out << "❌ Failed to delete secrets: "
           << utils::InstanceText(io.out)(response.result.error().text()) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  if (response.status != 200 && response.status != 201) {
    io.out << "❌ Failed to delete secrets (status " << response.status << ")\n"
           << utils::InstanceText(io.out)(response.body) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  io.out << "✅ Secrets deleted successfully!\n";
  return 0;
}

void registerSecretsUnset(cli::Command& root, const ConnectionFlags& connection) {
  auto c = std::make_unique<cli::Command>();
  c->use = "unset [NAME...]";
  c->shortDesc = "Delete one or more secrets";
  c->longDesc =
      "Delete one or more secrets from your Edge Functions.\n\n"
      "Specify one or more secret names to delete.";
  c->example =
      "  # Delete a single secret\n"
      "  tarrow secrets unset DATABASE_URL\n"
      "\n"
      "  # Delete multiple secrets\n"
      "  tarrow secrets unset API_KEY API_SECRET DATABASE_URL";
  c->args = {cli::ArgsRule::AtLeast, 1};
  const ConnectionFlags* conn = &connection;
  c->run = [conn](cli::Command&, const std::vector<std::string>& args, utils::Context& ctx) {
    return runSecretsUnset(*conn, args, ctx);
  };
  c->completeArgs = secretNameCompleter(connection);
  c->manual = instanceManual();
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
