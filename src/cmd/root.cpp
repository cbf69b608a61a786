#include <cerrno>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "cmd/commands.h"
#include "cmd/manual.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

// The whole story: every command's settings, files and notes on one page.
cli::Manual rootManual() {
  cli::Manual m;
  m.exitStatus = exitGeneral() +
                 "\n\ntarrow without a command, and any command with --help, prints help and exits "
                 "with 0. sync and migrate end with 1 when any function failed.";
  m.environment = settingsVariables(Page::Tool);
  for (cli::ManualEntry& e : requestVariables(/*bodies=*/true)) {
    m.environment.push_back(std::move(e));
  }
  for (cli::ManualEntry& e : denoVariables(/*transfers=*/true)) {
    m.environment.push_back(std::move(e));
  }
  m.environment.push_back(aheadVariable());
  m.files.push_back(dotEnvFile(Page::Tool));
  for (cli::ManualEntry& e : functionFolders()) m.files.push_back(std::move(e));
  m.files.push_back(downloadFolder());
  m.files.push_back(secretsFile());
  for (cli::ManualEntry& e : completionFiles()) m.files.push_back(std::move(e));
  m.notes = transferNote() + "\n\n" + denoNote() + "\n\n" + waitingNote() + "\n\n" +
            completionNote() + "\n\n" + installedCompletionNote();
  m.examples =
      "  # Settings in a .env file of the project, then the usual round\n"
      "  printf 'KORVANTA_API_URL=https://functions.example.com\\nKORVANTA_API_KEY=abc123\\n' > "
      ".env\n"
      "  tarrow deploy hello-world\n"
      "  tarrow list\n"
      "  tarrow download -s hello-world -o ./out\n"
      "  tarrow delete -s hello-world\n"
      "\n"
      "  # Copy every function from one instance to another\n"
      "  tarrow sync --all --source-key KEY1 --source-url https://a.example.com \\\n"
      "    --target-key KEY2 --target-url https://b.example.com";
  return m;
}

}  // namespace

void registerRoot(cli::Command& root, ConnectionFlags& connection) {
  root.use = "tarrow";
  root.shortDesc = "Korvanta Edge Functions deployment tool";
  root.longDesc =
      "A command-line tool for managing Korvanta Edge Functions.\n\n"
      "Supports deploying and deleting Edge Functions with flexible configuration options.";
  root.PersistentTextFlag(&connection.key, "key", 'k', "", "Korvanta API Key").Secret();
  root.PersistentTextFlag(&connection.url, "url", 'u', "", "Korvanta API URL");
  root.manual = rootManual();
  root.helpManual.exitStatus =
      "0, also for a topic that is no command (its error goes to standard error); 1 when the "
      "command line is otherwise wrong.";
  root.helpManual.examples =
      "  # The help of a command\n"
      "  tarrow help secrets set";
  root.completionManual = completionManual();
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

namespace {

int run(const std::vector<std::string>& words, const std::string& managementBase,
        utils::Context& ctx) {
  // Building the tree can only fail for want of memory; cli::Run guards the run itself.
  return cli::Guarded(ctx.io, [&] {
    auto root = NewRootCommand(managementBase);
    return cli::Run(*root, words, ctx);
  });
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
