/*
 * Turns a failure that a command has already met into at most one line of advice. The request
 * hints test the URL's scheme, then the answer's status, and stop at the first case that fits; the
 * folder hint searches the disk for a near name, and the Deno hint only builds its text. Each of
 * them ends in Hint, which alone writes and decides whether to.
 */
#include "cmd/hints.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "cli/suggest.h"
#include "client/url.h"
#include "utils/base/text.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

// A folder name this near to the one typed reads as a slip of the fingers (helloworld for
// hello-world); the same bound as for a mistyped command.
constexpr size_t kNearEnough = 2;

std::string keyOrigin(config::Source s) {
  switch (s) {
    case config::Source::Environment:
      return "the environment variable KORVANTA_API_KEY";
    case config::Source::Flag:
      return "the flag --key";
    case config::Source::EnvFile:
      return "the .env file (KORVANTA_API_KEY)";
  }
  // A value that no case names gives an empty origin; running off the end would be undefined.
  return "";
}

std::string urlOrigin(config::Source s) {
  switch (s) {
    case config::Source::Environment:
      return "the environment variable KORVANTA_API_URL";
    case config::Source::Flag:
      return "the flag --url";
    case config::Source::EnvFile:
      return "the .env file (KORVANTA_API_URL)";
  }
  return "";
}

// The entry of parent, a folder, nearest in name to typed; nullopt when none is near enough. Each
// entry costs time in proportion to its name's length only: a checkout may hold many folders of
// long names.
std::optional<std::string> nearestFolder(const std::filesystem::path& parent,
                                         const std::string& typed, bool skipShared) {
  std::error_code ec;
  // A folder that cannot be opened sets ec, so the loop never starts and the result is nullopt.
  std::filesystem::directory_iterator it(parent, ec);
  std::optional<std::string> best;
  // One past the bound, so a distance of 3 is never taken. For helloworld, hello-world (distance
  // 1) lowers this to 1, and a later name at distance 2 then loses.
  size_t bestDistance = kNearEnough + 1;
  for (const std::filesystem::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Kept apart from ec, which ends the loop: an entry whose type cannot be read is skipped and
    // the search goes on.
    std::error_code typeError;
    if (!it->is_directory(typeError) || (skipShared && name == "_shared")) continue;
    const size_t d = cli::LevenshteinWithin(typed, name, kNearEnough);
    // Ties go to the first name in byte order, whatever order the folder lists them in.
    if (d < bestDistance || (d == bestDistance && best && name < *best)) {
      best = name;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

void Hint(utils::IO& io, std::string_view text) {
  if (!utils::WritesToTerminal(io.err)) return;
  io.err << "💡 Hint: " << text << "\n";
}

void HintAfterRequest(utils::IO& io, const Settings& settings, int status) {
  // Origins holds views only, so both strings live in locals that outlast the call.
  const std::string url = urlOrigin(settings.urlSource);
  const std::string key = keyOrigin(settings.keySource);
  HintAfterRequestTo(io, settings.APIUrl, {.url = url, .key = key, .peer = "the instance"}, status);
}

bool HintAfterRequestTo(utils::IO& io, std::string_view url, const Origins& from, int status) {
  const std::string scheme = client::SchemeOf(url);
  const std::string urlFrom = std::string(from.url);
  // Only with status 0: once an answer has come, the scheme is not questioned.
  if (status == 0 && scheme != "http" && scheme != "https") {
    Hint(io, "the URL from " + urlFrom +
                 " does not begin with http:// or https://; give it with its scheme, as in "
                 "https://HOST or http://HOST:PORT");
    return true;
  }
  if (status == 404 && url.ends_with('/')) {
    Hint(io, "the URL from " + urlFrom +
                 " ends with \"/\", so the request went to \"//api/...\"; give it without the "
                 "trailing \"/\"");
    return true;
  }
  // The key itself is never passed in, only the words for its origin, so it cannot end up in the
  // hint.
  if (status == 401 || status == 403) {
    Hint(io, std::string(from.peer) + " refused the API key from " + std::string(from.key) +
                 " (status " + std::to_string(status) + "); check that it is " +
                 std::string(from.peer) + "'s key");
    return true;
  }
  return false;
}

void HintForMissingFolder(utils::IO& io, const std::string& dir, const std::string& onDisk,
                          bool fromLayout) {
  const std::filesystem::path typed(onDisk);
  std::error_code ec;
  // The link itself is examined, not its target, so a dangling link counts as there. A lookup that
  // fails for another reason, such as a denied permission, also ends here without a hint.
  if (std::filesystem::symlink_status(typed, ec).type() != std::filesystem::file_type::not_found) {
    return;  // there, only not loadable: the loader's message says why
  }
  const std::string name = typed.filename().string();
  // A bare name has an empty parent, which cannot be listed; "." stands for it.
  const std::filesystem::path folder = typed.parent_path().empty() ? "." : typed.parent_path();
  if (fromLayout && !std::filesystem::is_directory(folder, ec)) {
    Hint(io,
         "there is no folder korvanta/functions here; run tarrow in the project's top folder, "
         "or name the function's folder with -d");
    return;
  }
  // Under the default layout _shared is passed over, so it is never offered as a function to
  // deploy.
  const auto near = nearestFolder(folder, name, fromLayout);
  if (!near) return;
  const utils::InstanceText shown(io.err);
  if (fromLayout) {
    Hint(io, "there is no folder " + shown.Field(dir) + "; did you mean " + shown.Field(*near) +
                 "? (tarrow deploy " + shown.Field(*near) + ")");
    return;
  }
  // Built from dir as typed, not from onDisk: for fns/helo and a near hello it offers fns/hello,
  // for a bare helo just hello.
  const std::string parent = std::filesystem::path(dir).parent_path().string();
  Hint(io, "there is no folder " + shown.Field(dir) + "; did you mean " +
               shown.Field(parent.empty() ? *near : parent + "/" + *near) + "?");
}

void HintForMissingDeno(utils::IO& io, std::string_view declined) {
  std::string text = "this bundle needs Deno, and no deno is on PATH";
  if (!declined.empty()) {
    text += ": the built-in reader left it to Deno (";
    text += declined;
    text += ")";
  }
  text += "; install Deno (npm install -g deno, or see https://deno.com) so that deno is on PATH";
  Hint(io, text);
}

}  // namespace tarrow::cmd
