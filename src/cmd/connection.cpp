#include "cmd/connection.h"

#include <utility>

#include "client/url.h"
#include "cmd/debug.h"
#include "config/config.h"

namespace tarrow::cmd {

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

}  // namespace tarrow::cmd
