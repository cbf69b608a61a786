#include "cmd/debug.h"

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>

#include "client/http.h"
#include "client/url.h"
#include "utils/base/sys.h"
#include "utils/base/text.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

std::string sourceWords(config::Source s, const char* variable, const char* flag) {
  switch (s) {
    case config::Source::Environment:
      return std::string("the environment variable ") + variable;
    case config::Source::Flag:
      return std::string("the flag ") + flag;
    case config::Source::EnvFile:
      return std::string("the .env file (") + variable + ")";
  }
  return "";
}

std::string requestLine(const client::RequestRecord& r, bool terminal) {
  // The URL and a failure's text may carry a slug or a location from an instance; the line stays
  // one line.
  const auto shown = [terminal](std::string_view s) {
    return terminal ? utils::CaretNotation(s, utils::Reach::OneLine) : std::string(s);
  };
  std::string line = "debug: ";
  line.append(r.method).append(" ").append(shown(client::RedactURL(r.url))).append(": ");
  if (r.status != 0) line += "status " + std::to_string(r.status) + ", ";
  line += "sent " + std::to_string(r.sent) + " bytes, received " + std::to_string(r.received) +
          " bytes, " + std::to_string(r.elapsed.count()) + " ms";
  if (r.result != nullptr && !r.result->ok())
    line += "; failed: " + shown(r.result->error().text());
  line += "\n";
  return line;
}

}  // namespace

bool DebugWanted(const utils::Environment& env) { return env.Get("TARROW_DEBUG") == "1"; }

void LogRequests(int fd) {
  const bool terminal = ::isatty(fd) == 1;
  // A line longer than a pipe holds goes out in several writes, between which another thread's
  // would land: one line at a time.
  auto one = std::make_shared<std::mutex>();
  client::ObserveRequests([fd, terminal, one](const client::RequestRecord& r) {
    const std::string line = requestLine(r, terminal);
    const std::lock_guard<std::mutex> lock(*one);
    utils::WriteAllBestEffort(fd, line);
  });
}

void DebugSettings(std::ostream& err, const Settings& settings) {
  // A URL from a cloned .env may hold what a terminal obeys, as the request lines' may.
  err << "debug: API key from " << sourceWords(settings.keySource, "KORVANTA_API_KEY", "--key")
      << " (not shown)\n"
      << "debug: API URL from " << sourceWords(settings.urlSource, "KORVANTA_API_URL", "--url")
      << ": " << utils::InstanceText(err).Field(client::RedactURL(settings.APIUrl)) << "\n";
}

void DebugTransferSettings(std::ostream& err, const TransferRequest& request) {
  const utils::InstanceText shown(err);
  err << "debug: source and target from their own flags (keys not shown); the environment's "
         "KORVANTA_* variables and .env are not read\n"
      << "debug: target URL from the flag --target-url: "
      << shown.Field(client::RedactURL(request.targetURL)) << "\n"
      << "debug: bodies held ahead: at most " << request.aheadBytes
      << " bytes (TARROW_AHEAD_BYTES sets it)\n";
}

}  // namespace tarrow::cmd
