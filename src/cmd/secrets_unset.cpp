#include <memory>

#include "cmd/commands.h"
#include "cmd/completers.h"
#include "cmd/manual.h"
#include "cmd/secrets_change.h"
#include "cmd/secrets_unset.h"

namespace tarrow::cmd {

int runSecretsUnset(const ConnectionFlags& connection, const std::vector<std::string>& names,
                    utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(connection, ctx);
  if (!cfg) return 1;
  io.out << "🗑️  Deleting " << names.size() << " secret(s):\n";
  for (const std::string& name : names) io.out << "   - " << name << "\n";

  // The names go out exactly as typed: deleting is never refused for a name set could not make.
  return sendSecretsChange(
      cfg.value(), "delete", "deleted",
      [&](client::SecretsClient& secrets) { return secrets.DeleteSecrets(names); }, ctx);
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
  c->manual = instanceManual(/*bodies=*/false);
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
