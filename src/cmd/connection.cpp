#include "cmd/connection.h"

#include <utility>

#include "client/url.h"
#include "config/config.h"

namespace tarrow::cmd {

std::optional<model::Config> loadSettings(const ConnectionFlags& connection, utils::Context& ctx) {
  auto cfg = config::Load(ctx, connection.key, connection.url);
  if (!cfg.ok()) {
    ctx.io.out << "❌ Configuration load failed: " << cfg.error().text() << "\n";
    return std::nullopt;
  }
  if (const Status st = client::CheckBaseURL(cfg.value().APIUrl); !st.ok()) {
    ctx.io.out << "❌ Configuration load failed: " << st.error().text() << "\n";
    return std::nullopt;
  }
  return std::move(cfg).value();
}

}  // namespace tarrow::cmd
