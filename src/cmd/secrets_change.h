// The step that secrets set and secrets unset share: the change sent, and the answer reported.
#pragma once

#include <functional>
#include <string_view>

#include "client/secrets.h"
#include "cmd/hints.h"
#include "utils/base/context.h"

namespace tarrow::cmd {

// Sends the change through a client for the instance of cfg, with the waiting line shown, and
// reports it: "❌ Failed to <verb> secrets: <error>" when no answer came, "❌ Failed to <verb>
// secrets (status N)" and the body for a status other than 200 and 201 (each with its hint on a
// terminal), else "✅ Secrets <done> successfully!". Returns the exit status.
int sendSecretsChange(const Settings& cfg, std::string_view verb, std::string_view done,
                      const std::function<client::Triple(client::SecretsClient&)>& send,
                      utils::Context& ctx);

}  // namespace tarrow::cmd
