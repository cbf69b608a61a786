#include <algorithm>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "client/secrets.h"
#include "cmd/commands.h"
#include "cmd/indicator.h"
#include "cmd/manual.h"
#include "cmd/secrets_list.h"
#include "utils/term/output.h"
#include "utils/term/tabwriter.h"

namespace tarrow::cmd {

namespace {

constexpr size_t kPadding = 3;
// Rows are gathered into pieces of about this size before they are written.
constexpr size_t kWriteAt = size_t{64} << 10;

// What the table needs to know of the list before its first row: how many secrets, and the width
// of each aligned column. A cell that holds a tab or a line break changes the table's shape, and
// such a list is laid out whole by the tab writer instead.
struct Layout {
  size_t count = 0;
  size_t name = utils::TabWriter::Width("NAME");
  size_t value = utils::TabWriter::Width("VALUE (SHA256)");
  bool rowByRow = true;
};

bool shapesTheTable(std::string_view cell) { return cell.find_first_of("\t\n") != cell.npos; }

// One row: the two aligned cells padded to their column's width, then the last one.
void appendRow(std::string& out, const Layout& layout, std::string_view name,
               std::string_view value, std::string_view updated) {
  out.append(name).append(layout.name + kPadding - utils::TabWriter::Width(name), ' ');
  out.append(value).append(layout.value + kPadding - utils::TabWriter::Width(value), ' ');
  out.append(updated).append("\n");
}

// The table written row by row as the list is read again: what the tab writer would lay out, with
// one row held at a time.
Status writeRowByRow(const std::string& body, const Layout& layout,
                     const utils::InstanceText& shown, std::ostream& out) {
  std::string text;
  appendRow(text, layout, "NAME", "VALUE (SHA256)", "UPDATED AT");
  appendRow(text, layout, "----", "--------------", "----------");
  Status read = client::ForEachSecret(
      body, [](size_t) {},
      [&](model::SecretResponse&& s) {
        appendRow(text, layout, shown.Field(s.Name), shown.Field(s.Value),
                  shown.Field(s.UpdatedAt));
        if (text.size() >= kWriteAt) {
          out << text;
          text.clear();
        }
      });
  out << text;
  return read;
}

}  // namespace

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
  // Read once to lay the table out, and again to write it.
  Layout layout;
  const Status measured = client::ForEachSecret(
      listed.body, [&](size_t n) { layout.count = n; },
      [&](model::SecretResponse&& s) {
        const std::string name = shown.Field(s.Name), value = shown.Field(s.Value);
        layout.name = std::max(layout.name, utils::TabWriter::Width(name));
        layout.value = std::max(layout.value, utils::TabWriter::Width(value));
        layout.rowByRow = layout.rowByRow && !shapesTheTable(name) && !shapesTheTable(value) &&
                          !shapesTheTable(shown.Field(s.UpdatedAt));
      });
  if (!measured.ok()) {
    io.out << "❌ Failed to list secrets: "
           << shown(measured.error().Wrap("failed to parse response").text()) << "\n";
    return 1;
  }
  if (layout.count == 0) {
    io.out << "No secrets found\n";
    return 0;
  }
  io.out << "Found " << layout.count << " secret(s):\n\n";
  if (layout.rowByRow) {
    FailureKeptElsewhere(writeRowByRow(listed.body, layout, shown, io.out));  // read once already
    return 0;
  }
  utils::TabWriter table(io.out, 0, kPadding, ' ');
  table << "NAME\tVALUE (SHA256)\tUPDATED AT\n";
  table << "----\t--------------\t----------\n";
  FailureKeptElsewhere(client::ForEachSecret(
      listed.body, [](size_t) {},
      [&](model::SecretResponse&& s) {
        table << shown.Field(s.Name) << "\t" << shown.Field(s.Value) << "\t"
              << shown.Field(s.UpdatedAt) << "\n";
      }));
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
  c->manual = instanceManual(/*bodies=*/false);
  childNamed(root, "secrets").AddCommand(std::move(c));
}

}  // namespace tarrow::cmd
