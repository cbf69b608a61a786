/*
 * Sets, deletes and lists secrets at the one URL that SecretsURL derives from the instance's base.
 * CreateSecrets and DeleteSecrets first turn their input into a JSON array, and both go on to send
 * only when that succeeds. ListSecrets builds its own request because it bounds the answer and
 * keeps the body only for a 200. DecodeSecrets and ForEachSecret read such a body with the same
 * field table and rules, so the two agree on what fits.
 */
#include "client/secrets.h"

#include <utility>

#include "client/list.h"
#include "client/url.h"
#include "utils/base/text.h"
#include "utils/json/json.h"
#include "utils/json/json_list.h"

namespace tarrow::client {

namespace {

// The loop moves on only by the len DecodeRune reports, so that must be at least 1 for the end to
// be reached. A lone byte FF is refused, while EF BF BD, a genuine U+FFFD, passes; empty text is
// valid.
bool validUTF8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    // A real U+FFFD decodes from three bytes; one byte means the sequence was broken.
    if (utils::DecodeRune(s, i, len) == 0xFFFD && len == 1) return false;
    i += len;
  }
  return true;
}

// The messages name the secret by its place in the list, not by its text: the text is what
// cannot be shown faithfully, and for a value it must not be shown at all.
Result<std::string> secretsBody(const std::vector<model::SecretRequest>& secrets) {
  // Every name and value is checked before the writer starts, so the loop below needs no failure
  // path of its own.
  if (Status checked = CheckSecretText(secrets); !checked.ok()) return checked.error();
  utils::JSONWriter w;
  w.BeginArray();
  for (const auto& s : secrets) {
    w.BeginObject();
    w.Key("name");
    w.String(s.Name);
    w.Key("value");
    w.String(s.Value);
    w.EndObject();
  }
  w.EndArray();
  return w.Take();
}

Result<std::string> namesBody(const std::vector<std::string>& names) {
  utils::JSONWriter w;
  w.BeginArray();
  size_t number = 0;
  for (const auto& name : names) {
    // Counted from 1: if the second of three names is broken, the error says "name #2" and the
    // half-written array is dropped with the writer.
    ++number;
    if (!validUTF8(name)) return Error("name #" + std::to_string(number) + " is not valid UTF-8");
    w.String(name);
  }
  w.EndArray();
  return w.Take();
}

constexpr utils::RecordField<model::SecretResponse> kFields[] = {
    {"name", &model::SecretResponse::Name},
    {"value", &model::SecretResponse::Value},
    {"updated_at", &model::SecretResponse::UpdatedAt},
};

std::string misfitText(const utils::ListMisfit& m) {
  return utils::CannotDecode(m, "secrets", "secret", /*numberAsWritten=*/false);
}

// A value that does not fit is remembered and the reading goes on, so that malformed JSON further
// on is reported in preference: a syntax error concerns the whole body.
constexpr utils::RecordListRules kRules{misfitText, /*syntaxFirst=*/true};

}  // namespace

Status CheckSecretText(const std::vector<model::SecretRequest>& secrets) {
  size_t number = 0;
  for (const auto& s : secrets) {
    ++number;
    if (!validUTF8(s.Name)) {
      return Error("the name of secret #" + std::to_string(number) + " is not valid UTF-8");
    }
    // The name has passed the check above, so it can be quoted here; the value itself stays out of
    // the message.
    if (!validUTF8(s.Value)) {
      return Error("the value of secret '" + s.Name + "' is not valid UTF-8");
    }
  }
  return {};
}

SecretsClient::SecretsClient(const utils::Environment& env, std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>(env)) {}

// url_ holds the base, not the endpoint, so the secrets URL is derived here for both changing
// requests.
Triple SecretsClient::send(const char* method, std::string body) {
  HttpRequest request;
  request.method = method;
  request.url = SecretsURL(url_);
  request.headers = {{"Content-Type", "application/json"}, {"apiKey", apiKey_}};
  request.body = std::move(body);
  return Exchange(*httpClient_, request, "failed to create request", "request failed",
                  "failed to read response");
}

Triple SecretsClient::CreateSecrets(const std::vector<model::SecretRequest>& secrets) {
  auto body = secretsBody(secrets);
  // Status 0 with an error tells the caller that no response exists, as the request was never
  // sent.
  if (!body.ok()) return Triple{{}, 0, body.error().Wrap("failed to serialize secrets")};
  return send("POST", std::move(body).value());
}

Triple SecretsClient::DeleteSecrets(const std::vector<std::string>& names) {
  auto body = namesBody(names);
  if (!body.ok()) return Triple{{}, 0, body.error().Wrap("failed to serialize secret names")};
  return send("DELETE", std::move(body).value());
}

SecretsList SecretsClient::ListSecrets() {
  HttpRequest request;
  request.method = "GET";
  request.url = SecretsURL(url_);
  request.headers = {{"apiKey", apiKey_}};
  request.maxBody = kMaxListAnswer;
  Triple t = Exchange(*httpClient_, request, "failed to create request", "request failed",
                      "failed to read response");
  SecretsList listed;
  // Copied before the result is judged, so a failed exchange still carries whatever status
  // Exchange gave.
  listed.status = t.status;
  if (!t.result.ok()) {
    listed.result = std::move(t.result);
    return listed;
  }
  // For any other status the body stays empty while result is still a success, so a caller must
  // look at status before taking an empty body for the answer.
  if (t.status == 200) listed.body = std::move(t.body);
  return listed;
}

SecretsClient NewSecretsClient(const utils::Environment& env, std::string apiKey,
                               std::string baseURL) {
  return SecretsClient(env, std::move(apiKey), std::move(baseURL));
}

std::string SecretsURL(std::string_view baseURL) { return ProjectURL(baseURL, "/secrets"); }

Result<std::vector<model::SecretResponse>> DecodeSecrets(std::string_view body) {
  return utils::ReadRecordList<model::SecretResponse>(body, kFields, kRules);
}

// Because secrets are handed over one at a time, each may have run for earlier ones before an
// error further on is found; only the returned Status tells whether the list was read to its end.
Status ForEachSecret(std::string_view body, const std::function<void(size_t)>& counted,
                     const std::function<void(model::SecretResponse&&)>& each) {
  return utils::ForEachRecord<model::SecretResponse>(body, kFields, kRules, counted, each);
}

}  // namespace tarrow::client
