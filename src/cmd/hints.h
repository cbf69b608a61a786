// Hints at the places where a newcomer gets stuck: one line on standard error after the failure
// it explains, and only when standard error is a terminal, so that what a script reads (and every
// line the commands print) is the same whether or not a hint applies.
#pragma once

#include <string>
#include <string_view>

#include "config/config.h"
#include "model/model.h"
#include "utils/base/io.h"

namespace tarrow::cmd {

// The connection settings of a single-instance command, and where each was found.
struct Settings : model::Config {
  config::Source keySource = config::Source::Environment;
  config::Source urlSource = config::Source::Environment;
};

// "💡 Hint: <text>" on io.err when it writes to a terminal; nothing otherwise.
void Hint(utils::IO& io, std::string_view text);

// After a request to the instance that failed, status being the answer's (0 when none came): a URL
// without its scheme, a 404 for a URL that ends in "/" (its paths then hold "//api"), and a 401 or
// 403, naming where the key came from (never the key).
void HintAfterRequest(utils::IO& io, const Settings& settings, int status);

// Where an instance's URL and key came from, as a hint names them.
struct Origins {
  std::string_view url;   // "the flag --target-url"
  std::string_view key;   // "the flag --target-key"
  std::string_view peer;  // who refuses a key: "the instance", "the target"
};

// HintAfterRequest for a URL and a key of these origins; true when a hint applied (shown or not,
// by whether standard error is a terminal), so that a run of many requests gives it once.
bool HintAfterRequestTo(utils::IO& io, std::string_view url, const Origins& from, int status);

// After a deploy's function folder failed to load because it is not there: the folder beside it
// whose name is nearest, when one is near enough to be a slip. fromLayout: the folder is the
// default korvanta/functions/<name>, so the hint names the command to type.
void HintForMissingFolder(utils::IO& io, const std::string& dir, const std::string& onDisk,
                          bool fromLayout);

// After an extraction that failed because no deno is on PATH: why the built-in reader left the
// bundle to Deno (declined, its reason), and how to install Deno.
void HintForMissingDeno(utils::IO& io, std::string_view declined);

}  // namespace tarrow::cmd
