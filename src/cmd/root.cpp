#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/debug.h"
#include "config/config.h"
#include "utils/output.h"

namespace tarrow::cmd {

void registerRoot(cli::Command& root, ConnectionFlags& connection) {
  root.use = "tarrow";
  root.shortDesc = "Korvanta Edge Functions deployment tool";
  root.longDesc =
      "A command-line tool for managing Korvanta Edge Functions.\n\n"
      "Supports deploying and deleting Edge Functions with flexible configuration options.";
  root.PersistentTextFlag(&connection.key, "key", 'k', "", "Korvanta API Key");
  root.PersistentTextFlag(&connection.url, "url", 'u', "", "Korvanta API URL");
}

std::unique_ptr<cli::Command> NewRootCommand(std::string managementBase) {
  auto root = std::make_unique<cli::Command>();
  // The root's --key and --url, read by every command that talks to an instance.
  auto connection = std::make_shared<ConnectionFlags>();
  root->Keep(connection);
  // In the order of the command files' names; help sorts what it lists.
  registerDelete(*root, *connection);
  registerDeploy(*root, *connection);
  registerDownload(*root, *connection);
  registerList(*root, *connection);
  registerMigrate(*root, std::move(managementBase));
  registerRoot(*root, *connection);
  registerSecrets(*root);
  registerSecretsList(*root, *connection);
  registerSecretsSet(*root, *connection);
  registerSecretsUnset(*root, *connection);
  registerSync(*root);
  registerVersion(*root);
  return root;
}

cli::Command& childNamed(cli::Command& parent, const std::string& name) {
  for (const auto& c : parent.Children()) {
    if (c->Name() == name) return *c;
  }
  throw std::logic_error("no command named " + name);
}

std::optional<Settings> loadSettings(const ConnectionFlags& connection, utils::Context& ctx) {
  auto found = config::LoadLocated(ctx, connection.key, connection.url);
  if (!found.ok()) {
    ctx.io.out << "❌ Configuration load failed: " << found.error().text() << "\n";
    return std::nullopt;
  }
  if (const Status st = client::CheckBaseURL(found.value().config.APIUrl); !st.ok()) {
    ctx.io.out << "❌ Configuration load failed: " << st.error().text() << "\n";
    return std::nullopt;
  }
  config::Located& located = found.value();
  Settings settings;
  static_cast<model::Config&>(settings) = std::move(located.config);
  settings.keySource = located.key;
  settings.urlSource = located.url;
  if (DebugWanted(ctx.env)) DebugSettings(ctx.io.err, settings);
  return settings;
}

namespace {

int run(const std::vector<std::string>& words, const std::string& managementBase,
        utils::Context& ctx) {
  // Building the tree can only fail for want of memory; the framework guards the rest.
  try {
    auto root = NewRootCommand(managementBase);
    return cli::Run(*root, words, ctx);
  } catch (const utils::OutputError&) {
    throw;
  } catch (const std::exception& e) {
    ctx.io.out << "❌ Unexpected error: " << e.what() << "\n";
  } catch (...) {
    ctx.io.out << "❌ Unexpected error\n";
  }
  return 1;
}

}  // namespace

int Execute(const std::vector<std::string>& words, const std::string& managementBase,
            utils::Context& ctx) {
  try {
    const int status = run(words, managementBase, ctx);
    ctx.io.out.flush();  // what is left of a last line without its line break
    return status;
  } catch (const utils::OutputError& e) {
    // Nobody reads any more (a closed pipe, as under `| head`): there is no one to tell.
    if (e.err() != EPIPE) {
      ctx.io.err << "❌ Failed to write to standard output: " << e.what() << "\n" << std::flush;
    }
  }
  return 1;
}

}  // namespace tarrow::cmd
