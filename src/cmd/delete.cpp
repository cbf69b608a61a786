#include <memory>

#include "client/delete.h"
#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/response.h"
#include "utils/text.h"

namespace tarrow::cmd {

namespace {

int runDelete(cli::Command& cmd, const std::vector<std::string>&, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(cmd, ctx);
  if (!cfg) return 1;
  const std::string& slug = cmd.GetString("slug");
  if (RefuseSlug(slug, client::SlugError(slug), io.out)) return 1;
  const std::string url = client::DeleteURL(cfg.value().APIUrl, slug);
  io.out << "🗑️  Deleting function: " << slug << "\n";

  const WaitingIndicator waiting(ctx);
  const client::Triple response =
      client::NewDeleteClient(ctx.env, cfg.value().APIKey, url).Delete();
  if (response.error) {
    io.out << "❌ Delete failed: " << response.error->text() << "\n";
    return 1;
  }
  if (response.status != 200 && response.status != 204) {
    io.out << "❌ Delete failed\n";
    PrintResponse(response.status, response.body, io.out);
    return 1;
  }
  io.out << "✅ Delete successful!\n";
  if (!response.body.empty()) {
    io.out << "\n";
    PrintResponse(response.status, response.body, io.out);
  }
  return 0;
}

}  // namespace

void registerDelete(cli::Command& root) {
  auto c = std::make_unique<cli::Command>();
  c->use = "delete";
  c->shortDesc = "Delete an Edge Function";
  c->longDesc =
      "Delete a deployed Edge Function from Korvanta.\n\n"
      "Only requires specifying the function's slug identifier.";
  c->example =
      "  # Delete a function\n"
      "  tarrow delete -s my-function\n"
      "\n"
      "  # Delete with full configuration\n"
      "  tarrow delete -s my-function -k YOUR_KEY -u YOUR_URL";
  c->run = runDelete;
  c->TextFlag("slug", 's', "", "Function slug (required)").complete = completeSlugs;
  c->MarkRequired("slug");
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
