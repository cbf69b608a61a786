// What shell completion asks of an instance: the function list or the secret list, fetched and
// read within bounds, since a person waits at the prompt and the instance may be hostile. The
// whole of it (connecting, the transfer, undoing a compression, reading the JSON) has
// kCompletionTimeLimit, the decoded answer at most kMaxCompletionAnswer bytes; beyond either,
// completion offers nothing.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "utils/base/environment.h"
#include "utils/base/result.h"

namespace tarrow::client {

inline constexpr std::chrono::milliseconds kCompletionTimeLimit{2000};
inline constexpr size_t kMaxCompletionAnswer = size_t{8} << 20;

enum class CompletionList { Functions, Secrets };

// One thing the answer names: a function's slug with its name, or a secret's name alone.
struct Named {
  std::string name;
  std::string description;
};

// The names in an answer as it came (body and Content-Encoding), in its order, records that name
// nothing left out: the coding undone within kMaxCompletionAnswer, then the JSON list read one
// record at a time. Fails on anything else.
Result<std::vector<Named>> DecodeCompletionAnswer(CompletionList list,
                                                  const std::optional<std::string>& contentEncoding,
                                                  std::string body);

// Asks the instance at baseURL for the list; nullopt on any failure, a status other than 200, or
// when the bounds are passed. Nothing is written anywhere. The request's proxies and certificate
// authorities come from env.
std::optional<std::vector<Named>> FetchForCompletion(const utils::Environment& env,
                                                     CompletionList list, const std::string& apiKey,
                                                     const std::string& baseURL);

}  // namespace tarrow::client
