#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "client/list.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/list.h"
#include "cmd/manual.h"
#include "model/function_json.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

constexpr const char* kSeparator = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n";

const char* boolText(bool b) { return b ? "true" : "false"; }

// Blocks are gathered into pieces of about this size before they are written: a list of thousands
// would otherwise spend more time in stream calls than in anything else.
constexpr size_t kWriteAt = size_t{64} << 10;

// Appends one function's block.
void appendFunction(std::string& out, size_t number, const model::Function& f,
                    const utils::InstanceText& shown) {
  const auto line = [&](const char* label, std::string_view value) {
    out.append(label);
    shown.AppendFieldTo(out, value);
    out.append("\n");
  };
  out.append(kSeparator).append("Function #").append(std::to_string(number)).append("\n");
  out.append(kSeparator);
  line("  ID:             ", f.ID);
  line("  Slug:           ", f.Slug);
  line("  Name:           ", f.Name);
  line("  Status:         ", f.Status);
  line("  Version:        ", std::to_string(f.Version));
  line("  Entrypoint:     ", f.EntrypointPath);
  line("  Verify JWT:     ", boolText(f.VerifyJWT));
  line("  Import Map:     ", boolText(f.ImportMap));
  // One column further right than the others: the label is one character longer.
  if (!f.ImportMapPath.empty()) line("  Import Map Path: ", f.ImportMapPath);
  out.append("\n");
}

}  // namespace

int runList(const ConnectionFlags& connection, utils::Context& ctx) {
  utils::IO& io = ctx.io;
  const auto cfg = loadSettings(connection, ctx);
  if (!cfg) return 1;
  const std::string url = client::ListURL(cfg.value().APIUrl);
  io.out << "📋 Fetching functions list...\n\n";
  const utils::InstanceText shown(io.out);

  const WaitingIndicator waiting(ctx);
  const client::Triple response = client::NewListClient(ctx.env, cfg.value().APIKey, url).List();
  if (!response.result.ok()) {
    io.out << "❌ Failed to fetch list: " << shown(response.result.error().text()) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  if (response.status != 200) {
    io.out << "❌ Failed to fetch list\n"
           << "Response status code: " << response.status << "\n"
           << "Response content: " << shown(response.body) << "\n";
    HintAfterRequest(io, cfg.value(), response.status);
    return 1;
  }
  // Each function is written as it is read, once the whole answer has been checked and counted:
  // however many it holds, one is held at a time.
  std::string text;
  size_t number = 0;
  const auto counted = [&](size_t n) {
    if (n == 0) {
      io.out << "📭 No functions found\n";
    } else {
      io.out << "✅ Found " << n << " function(s):\n\n";
    }
  };
  const Status read = model::ForEachFunction(response.body, counted, [&](model::Function&& f) {
    appendFunction(text, ++number, f, shown);
    if (text.size() >= kWriteAt) {
      io.out << text;
      text.clear();
    }
  });
  if (!read.ok()) {
    io.out << "❌ Failed to parse response: " << shown(read.error().text()) << "\n"
           << "Response content: " << shown(response.body) << "\n";
    return 1;
  }
  io.out << text;
  return 0;
}

void registerList(cli::Command& root, const ConnectionFlags& connection) {
  auto c = std::make_unique<cli::Command>();
  c->use = "list";
  c->shortDesc = "List all Edge Functions";
  c->longDesc =
      "Retrieve the list of all deployed Edge Functions from Korvanta.\n\n"
      "Displays detailed information for each function, including ID, slug, name, status, etc.";
  c->example =
      "  # List all functions\n"
      "  tarrow list\n"
      "\n"
      "  # List with full configuration\n"
      "  tarrow list -k YOUR_KEY -u YOUR_URL";
  const ConnectionFlags* conn = &connection;
  c->run = [conn](cli::Command&, const std::vector<std::string>&, utils::Context& ctx) {
    return runList(*conn, ctx);
  };
  c->manual = instanceManual(/*bodies=*/false);
  root.AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
