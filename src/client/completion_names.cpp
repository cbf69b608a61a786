#include "client/completion_names.h"

#include <utility>

#include "client/http.h"
#include "client/list.h"
#include "client/secrets.h"
#include "model/function_json.h"
#include "utils/decode/decode.h"

namespace tarrow::client {

Result<std::vector<Named>> DecodeCompletionAnswer(CompletionList list,
                                                  const std::optional<std::string>& contentEncoding,
                                                  std::string body) {
  auto plain = utils::DecodeBody(contentEncoding, std::move(body), kMaxCompletionAnswer);
  if (!plain.ok()) return plain.error();
  // A body sent as it is was never decoded, so the cap is checked here too.
  if (plain.value().size() > kMaxCompletionAnswer) return Error("answer too large");
  // One record at a time, and only those that name something: a record without a name is never
  // offered, and an answer of many empty records costs nothing.
  std::vector<Named> names;
  const auto counted = [](size_t) {};
  Status read;
  if (list == CompletionList::Functions) {
    read = model::ForEachFunction(plain.value(), counted, [&](model::Function&& f) {
      if (!f.Slug.empty()) names.push_back({std::move(f.Slug), std::move(f.Name)});
    });
  } else {
    read = ForEachSecret(plain.value(), counted, [&](model::SecretResponse&& s) {
      if (!s.Name.empty()) names.push_back({std::move(s.Name), ""});
    });
  }
  if (!read.ok()) return read.error();
  return names;
}

std::optional<std::vector<Named>> FetchForCompletion(const utils::Environment& env,
                                                     CompletionList list, const std::string& apiKey,
                                                     const std::string& baseURL) {
  const auto deadline = std::chrono::steady_clock::now() + kCompletionTimeLimit;
  HttpRequest request;
  request.method = "GET";
  request.timeLimit = kCompletionTimeLimit;
  // As sent, before any decoding: a plain answer is cut off as it arrives, not after.
  request.maxBody = kMaxCompletionAnswer;
  if (list == CompletionList::Functions) {
    request.url = ListURL(baseURL);
    request.headers = {{"apiKey", apiKey}, {"Content-Type", "application/json"}};
  } else {
    request.url = SecretsURL(baseURL);
    request.headers = {{"apiKey", apiKey}};
  }
  // Offered here rather than by the transport, which would undo it with no bound of time or
  // size that suits a prompt: the body arrives as sent and is decoded below, capped.
  request.headers.push_back({"Accept-Encoding", "gzip"});
  HttpClient http(env);
  HttpOutcome outcome = http.Do(request);
  if (!outcome.result.ok() || outcome.response.status != 200) return std::nullopt;
  auto names = DecodeCompletionAnswer(list, outcome.response.GetHeader("Content-Encoding"),
                                      std::move(outcome.response.body));
  if (!names.ok() || std::chrono::steady_clock::now() > deadline) return std::nullopt;
  return std::move(names).value();
}

}  // namespace tarrow::client
