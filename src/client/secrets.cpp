#include "client/secrets.h"

#include <utility>

#include "utils/json.h"
#include "utils/text.h"

namespace tarrow::client {

namespace {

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
  utils::JSONWriter w;
  w.BeginArray();
  size_t number = 0;
  for (const auto& s : secrets) {
    ++number;
    if (!validUTF8(s.Name)) {
      return Error("the name of secret #" + std::to_string(number) + " is not valid UTF-8");
    }
    if (!validUTF8(s.Value)) {
      return Error("the value of secret '" + s.Name + "' is not valid UTF-8");
    }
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
    ++number;
    if (!validUTF8(name)) return Error("name #" + std::to_string(number) + " is not valid UTF-8");
    w.String(name);
  }
  w.EndArray();
  return w.Take();
}

using TextField = std::string model::SecretResponse::*;

struct Field {
  std::string_view name;
  TextField member;
};

constexpr Field kFields[] = {
    {"name", &model::SecretResponse::Name},
    {"value", &model::SecretResponse::Value},
    {"updated_at", &model::SecretResponse::UpdatedAt},
};

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) {
      return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const Field* findField(std::string_view key) {
  for (const auto& f : kFields) {
    if (equalFoldAscii(f.name, key)) return &f;
  }
  return nullptr;
}

// Walks the events of the list answer. A value that does not fit is remembered and the walk goes
// on, so that malformed JSON further on is reported in preference: a syntax error concerns the
// whole body.
class SecretListHandler : public utils::JSONHandler {
 public:
  std::vector<model::SecretResponse> secrets;
  std::string misfit;

  bool null() override { return scalar("null", nullptr, true); }
  bool boolean(bool) override { return scalar("bool", nullptr, false); }
  bool number_integer(number_integer_t) override { return scalar("number", nullptr, false); }
  bool number_unsigned(number_unsigned_t) override { return scalar("number", nullptr, false); }
  bool number_float(number_float_t, const string_t&) override {
    return scalar("number", nullptr, false);
  }
  bool string(string_t& val) override { return scalar("string", &val, false); }

  bool start_object(std::size_t) override { return open("object", false); }
  bool start_array(std::size_t) override { return open("array", true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& val) override {
    if (stopped_ || skip_ > 0) return true;
    field_ = findField(val);
    level_ = Level::Member;
    return true;
  }

 private:
  enum class Level { Top, Element, Key, Member, Done };

  bool scalar(std::string_view kind, string_t* text, bool isNull) {
    if (stopped_ || skip_ > 0) return true;
    switch (level_) {
      case Level::Top:
        if (isNull) {
          level_ = Level::Done;  // null is the empty list
        } else {
          stop("cannot decode " + std::string(kind) + " into a list of secrets");
        }
        break;
      case Level::Element:
        if (isNull) {
          secrets.emplace_back();
        } else {
          stop("cannot decode " + std::string(kind) + " into secret #" +
               std::to_string(secrets.size() + 1));
        }
        break;
      case Level::Member:
        level_ = Level::Key;
        if (field_ == nullptr || isNull) break;  // other members pass; null leaves the field
        if (text != nullptr) {
          secrets.back().*(field_->member) = std::move(*text);
        } else {
          misfitField(kind);
        }
        break;
      case Level::Key:
      case Level::Done:
        break;  // the parser never reports a value here
    }
    return true;
  }

  bool open(std::string_view kind, bool isArray) {
    if (stopped_) return true;
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    if (level_ == Level::Top && isArray) {
      level_ = Level::Element;
    } else if (level_ == Level::Element && !isArray) {
      secrets.emplace_back();
      level_ = Level::Key;
    } else if (level_ == Level::Member && field_ == nullptr) {
      level_ = Level::Key;
      skip_ = 1;
    } else if (level_ == Level::Member) {
      misfitField(kind);
    } else if (level_ == Level::Top) {
      stop("cannot decode " + std::string(kind) + " into a list of secrets");
    } else {
      stop("cannot decode " + std::string(kind) + " into secret #" +
           std::to_string(secrets.size() + 1));
    }
    return true;
  }

  bool close() {
    if (stopped_) return true;
    if (skip_ > 0) {
      --skip_;
    } else if (level_ == Level::Key) {
      level_ = Level::Element;
    } else if (level_ == Level::Element) {
      level_ = Level::Done;
    }
    return true;
  }

  void misfitField(std::string_view kind) {
    stop("cannot decode " + std::string(kind) + " into field \"" + std::string(field_->name) +
         "\" of type string (secret #" + std::to_string(secrets.size()) + ")");
  }

  void stop(std::string reason) {
    misfit = std::move(reason);
    stopped_ = true;
  }

  Level level_ = Level::Top;
  const Field* field_ = nullptr;
  size_t skip_ = 0;
  bool stopped_ = false;
};

}  // namespace

SecretsClient::SecretsClient(std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>()) {}

Triple SecretsClient::send(const char* method, std::string body) {
  HttpRequest request;
  request.method = method;
  request.url = SecretsURL(url_);
  request.headers = {{"Content-Type", "application/json"}, {"apiKey", apiKey_}};
  request.body = body;
  return Exchange(*httpClient_, request, "failed to create request", "request failed",
                  "failed to read response");
}

Triple SecretsClient::CreateSecrets(const std::vector<model::SecretRequest>& secrets) {
  auto body = secretsBody(secrets);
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
  Triple t = Exchange(*httpClient_, request, "failed to create request", "request failed",
                      "failed to read response");
  SecretsList result;
  result.status = t.status;
  if (t.error) {
    result.error = std::move(t.error);
    return result;
  }
  if (t.status != 200) return result;
  auto decoded = DecodeSecrets(t.body);
  if (!decoded.ok()) {
    result.error = decoded.error().Wrap("failed to parse response");
  } else {
    result.secrets = std::move(decoded).value();
  }
  return result;
}

SecretsClient NewSecretsClient(std::string apiKey, std::string baseURL) {
  return SecretsClient(std::move(apiKey), std::move(baseURL));
}

std::string SecretsURL(std::string_view baseURL) {
  std::string url(baseURL);
  url.append("/api/edge-api/v1/projects/default/secrets");
  return url;
}

Result<std::vector<model::SecretResponse>> DecodeSecrets(std::string_view body) {
  SecretListHandler handler;
  if (auto st = utils::ParseJSONEvents(body, handler); !st.ok()) return st.error();
  if (!handler.misfit.empty()) return Error(handler.misfit);
  return std::move(handler.secrets);
}

}  // namespace tarrow::client
