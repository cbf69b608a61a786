/*
 * Removes one deployed function from an instance and registers the command for it. registerDelete
 * binds the flags to a shared options record; runDelete reads that record and goes from settings
 * to slug check, URL, request and report, giving 1 at the first step that fails and 0 when the
 * instance confirms.
 */
#include <memory>

#include "client/delete.h"
#include "client/url.h"
#include "cmd/commands.h"
#include "cmd/completers.h"
#include "cmd/delete.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/response.h"
#include "utils/base/text.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

int runDelete(const DeleteOptions& opts, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(*opts.connection, ctx);
  if (!cfg) return 1;
  const std::string& slug = opts.slug;
  // Checked before the URL is built, so a refused slug ends the command with nothing sent.
  if (RefuseSlug(slug, client::CheckSlug(slug), io.out)) return 1;
  const std::string url = client::DeleteURL(cfg.value().APIUrl, slug);
  io.out << "🗑️  Deleting function: " << slug << "\n";

  const WaitingIndicator waiting(ctx);
  const client::Triple response =
      client::NewDeleteClient(ctx.env, cfg.value().APIKey, url).Delete();
  if (!response.result.ok()) {
    io.out << "❌ Delete failed: " << utils::InstanceText(io.out)(response.result.error().text())
           << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  // An ok result is not yet a success: the status must be 200 or 204 as well. A 404, for example,
  // ends here with its body printed and exit status 1.
  if (response.status != 200 && response.status != 204) {
    io.out << "❌ Delete failed\n";
    PrintResponse(response.status, response.body, io.out);
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  io.out << "✅ Delete successful!\n";
  // A 204 carries no body, so the success line then stands alone.
  if (!response.body.empty()) {
    io.out << "\n";
    PrintResponse(response.status, response.body, io.out);
  }
  return 0;
}

void registerDelete(cli::Command& root, const ConnectionFlags& connection) {
  auto opts = std::make_shared<DeleteOptions>();
  // Only the address is kept: the root's record must outlive the command, and its values are read
  // when the handler runs.
  opts->connection = &connection;
  auto c = std::make_unique<cli::Command>();
  c->Keep(opts);  // the flags are bound to it, whatever becomes of the handler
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
  c->run = [opts](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runDelete(*opts, ctx);
  };
  c->TextFlag(&opts->slug, "slug", 's', "", "Function slug (required)").complete =
      slugCompleter(connection);
  c->MarkRequired("slug");
  c->manual = instanceManual(/*bodies=*/false);
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
