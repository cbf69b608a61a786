#include <exception>
#include <iostream>
#include <stdexcept>

#include "cmd/commands.h"
#include "config/config.h"

namespace tarrow::cmd {

void registerRoot(cli::Command& root) {
  root.use = "tarrow";
  root.shortDesc = "Korvanta Edge Functions deployment tool";
  root.longDesc =
      "A command-line tool for managing Korvanta Edge Functions.\n\n"
      "Supports deploying and deleting Edge Functions with flexible configuration options.";
  root.PersistentTextFlag("key", 'k', "", "Korvanta API Key");
  root.PersistentTextFlag("url", 'u', "", "Korvanta API URL");
}

std::unique_ptr<cli::Command> NewRootCommand() {
  auto root = std::make_unique<cli::Command>();
  // In the order of the command files' names, as the tree has always been built.
  registerDelete(*root);
  registerDeploy(*root);
  registerDownload(*root);
  registerList(*root);
  registerMigrate(*root);
  registerRoot(*root);
  registerSecrets(*root);
  registerSecretsList(*root);
  registerSecretsSet(*root);
  registerSecretsUnset(*root);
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

std::optional<model::Config> loadSettings(cli::Command& cmd, utils::IO& io) {
  auto cfg = config::Load(cmd.GetString("key"), cmd.GetString("url"));
  if (!cfg.ok()) {
    io.out << "❌ Configuration load failed: " << cfg.error().text() << "\n";
    return std::nullopt;
  }
  return std::move(cfg).value();
}

int Execute(const std::vector<std::string>& words, utils::IO& io) {
  // Building the tree can only fail for want of memory; the framework guards the rest.
  try {
    auto root = NewRootCommand();
    return cli::Run(*root, words, io);
  } catch (const std::exception& e) {
    io.out << "❌ Unexpected error: " << e.what() << "\n";
  } catch (...) {
    io.out << "❌ Unexpected error\n";
  }
  return 1;
}

int Execute(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  utils::IO io{std::cout, std::cerr};
  const int status = Execute(words, io);
  std::cout.flush();
  std::cerr.flush();
  return status;
}

}  // namespace tarrow::cmd
