// The secrets requests: set (POST), delete (DELETE) and list (GET), all on the one secrets URL of
// an instance. Only the list answer is decoded; the caller judges every status code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/http.h"
#include "model/model.h"
#include "utils/base/result.h"

namespace tarrow::client {

// The outcome of ListSecrets: the answer's body when the status was 200 (read with ForEachSecret),
// the status code (0 when no response arrived) and the outcome.
struct SecretsList {
  std::string body;
  int status = 0;
  Status result;
};

// Fails with the refusal CreateSecrets would give for names or values that are not valid UTF-8,
// so that a command can check its input before anything else.
Status CheckSecretText(const std::vector<model::SecretRequest>& secrets);

class SecretsClient {
 public:
  SecretsClient(const utils::Environment& env, std::string apiKey, std::string url);

  // Sends [{"name":...,"value":...},...] in the order given. A name or value that is not valid
  // UTF-8 is refused before anything is sent: JSON cannot carry it, and a replaced byte would
  // store a different secret than the one asked for.
  Triple CreateSecrets(const std::vector<model::SecretRequest>& secrets);
  // Sends ["A","B",...] in the order given, refusing names that are not valid UTF-8 likewise.
  Triple DeleteSecrets(const std::vector<std::string>& names);
  // The list answer, at most kMaxListAnswer bytes once decoded; on any other status than 200 the
  // body is left out.
  SecretsList ListSecrets();

 private:
  Triple send(const char* method, std::string body);

  std::string apiKey_;
  std::string url_;  // the instance's base API URL, not an endpoint
  std::unique_ptr<HttpClient> httpClient_;
};

// A client for one secrets request against the instance at baseURL, with a fresh HTTP client
// made with env.
SecretsClient NewSecretsClient(const utils::Environment& env, std::string apiKey,
                               std::string baseURL);

// "<base>/api/edge-api/v1/projects/default/secrets", the base taken as given.
std::string SecretsURL(std::string_view baseURL);

// The list answer: exactly one JSON value, an array of objects or null. Member names match
// "name", "value" and "updated_at" without regard to case; other members are ignored; a missing
// or null member leaves its field empty; a member of one of the three names that is not text
// fails the whole decoding. A null element is an empty record.
Result<std::vector<model::SecretResponse>> DecodeSecrets(std::string_view body);

// The same decoding, one secret at a time, as model::ForEachFunction does it for functions; the
// error is that of DecodeSecrets.
Status ForEachSecret(std::string_view body, const std::function<void(size_t)>& counted,
                     const std::function<void(model::SecretResponse&&)>& each);

}  // namespace tarrow::client
