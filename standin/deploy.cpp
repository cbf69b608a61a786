// The deploy route: a multipart/form-data body with the fields "slug" and "metadata" and one file
// part per source file. The body is parsed strictly from its raw bytes, as a picky instance
// would: anything malformed is refused with 400 rather than guessed at.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string_view>

#include "eszip.h"
#include "standin.h"

namespace standin {
namespace {

// One part of the form. A filename, even an empty one, marks it as a file; without one it is a
// plain field. The content is a view, so a Part must not outlive the request body it was parsed
// from.
struct Part {
  std::string name;
  std::optional<std::string> filename;
  std::string_view content;  // points into the request body
};

struct Form {
  std::vector<Part> parts;
};

// Visible ASCII apart from the listed separators. The cast to unsigned puts bytes from 128 up
// above the range, where a signed char would be negative.
bool IsTokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 32 && u < 127 &&
         std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

// The sizes are compared first because std::equal reads as many characters from b as a has.
bool EqualsFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Moves the caller's index over spaces and tabs only; a CR or LF stays and is refused by the
// parser.
void SkipSpace(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Parameters of a header value such as `form-data; name="a\"b"; filename="x.ts"`: the first word
// must be `type`; each parameter is a token or a quoted string in which "\" escapes one byte.
std::optional<std::vector<std::pair<std::string, std::string>>> ParseParams(std::string_view v,
                                                                            std::string_view type,
                                                                            std::string& why) {
  // i is the single cursor through the value, and each step leaves it on the first character not
  // yet read. For form-data; name="a\"b" the result is one pair, name and a"b. On failure why
  // holds the reason and the result is empty.
  size_t i = 0;
  SkipSpace(v, i);
  size_t start = i;
  while (i < v.size() && (IsTokenChar(v[i]) || v[i] == '/')) ++i;  // a media type has one "/"
  if (!EqualsFold(v.substr(start, i - start), type)) {
    why = "expected " + std::string(type);
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::string>> params;
  for (;;) {
    SkipSpace(v, i);
    // The only successful way out, reached after the type or after a complete parameter. A
    // trailing ";" is refused, because a key must follow it.
    if (i == v.size()) return params;
    if (v[i] != ';') {
      why = "expected ';' in header value";
      return std::nullopt;
    }
    ++i;
    SkipSpace(v, i);
    start = i;
    while (i < v.size() && IsTokenChar(v[i])) ++i;
    std::string key(v.substr(start, i - start));
    // The "=" must follow the key directly, so "name =x" is malformed.
    if (key.empty() || i == v.size() || v[i] != '=') {
      why = "malformed parameter";
      return std::nullopt;
    }
    ++i;
    std::string value;
    // A quoted value may be empty here, while an unquoted one may not; callers that need a
    // non-empty value check for it themselves.
    if (i < v.size() && v[i] == '"') {
      ++i;
      bool closed = false;
      while (i < v.size()) {
        char c = v[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        if (c == '\\') {
          // A backslash as the last character has nothing to escape. Leaving the loop with closed
          // still false reports the string as unterminated.
          if (i == v.size()) break;
          c = v[i++];
        }
        value += c;
      }
      if (!closed) {
        why = "unterminated quoted string";
        return std::nullopt;
      }
    } else {
      start = i;
      while (i < v.size() && IsTokenChar(v[i])) ++i;
      value = v.substr(start, i - start);
      if (value.empty()) {
        why = "empty parameter value";
        return std::nullopt;
      }
    }
    // Lowercased before the duplicate check, so "Name" and "name" collide, and Param can compare
    // keys exactly.
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (std::any_of(params.begin(), params.end(), [&](const auto& p) { return p.first == key; })) {
      why = "duplicate parameter " + key;
      return std::nullopt;
    }
    params.emplace_back(std::move(key), std::move(value));
  }
}

// Returns a pointer into params, valid while that vector lives unchanged, or null when the key is
// absent. Keys are stored in lower case, so key has to be given that way.
const std::string* Param(const std::vector<std::pair<std::string, std::string>>& params,
                         std::string_view key) {
  for (const auto& [k, v] : params) {
    if (k == key) return &v;
  }
  return nullptr;
}

// The whole body must be: "--B" CRLF, then parts separated by CRLF "--B" CRLF, then CRLF "--B--"
// and an optional final CRLF. Each part is header lines, an empty line and the content.
std::optional<Form> ParseForm(std::string_view body, const std::string& boundary,
                              std::string& why) {
  // The first delimiter opens the body and has no CRLF before it; later ones do. For the boundary
  // "X" dash is "--X", 3 bytes, and delim has 5.
  const std::string dash = "--" + boundary;
  const std::string delim = "\r\n" + dash;
  if (body.substr(0, dash.size()) != dash) {
    why = "body does not start with the boundary";
    return std::nullopt;
  }
  size_t pos = dash.size();
  Form form;
  // At the top of each round pos is just behind a delimiter and never beyond the end of the body,
  // which keeps substr from throwing. What follows decides the case: "--" ends the form, CRLF
  // opens another part.
  for (;;) {
    if (body.substr(pos, 2) == "--") {
      pos += 2;
      // A body that is only "--B--" gives a form without parts, which ReadDeploy then refuses for
      // its missing slug.
      if (body.substr(pos) == "" || body.substr(pos) == "\r\n") return form;
      why = "data after the closing delimiter";
      return std::nullopt;
    }
    // Also catches text that merely begins with the delimiter, such as "--BX" for the boundary
    // "B".
    if (body.substr(pos, 2) != "\r\n") {
      why = "delimiter not followed by CRLF";
      return std::nullopt;
    }
    pos += 2;
    Part part;
    bool disposition = false;
    for (;;) {  // header lines
      const size_t eol = body.find("\r\n", pos);
      if (eol == std::string_view::npos) {
        why = "unterminated part header";
        return std::nullopt;
      }
      const std::string_view line = body.substr(pos, eol - pos);
      pos = eol + 2;
      if (line.empty()) break;
      const size_t colon = line.find(':');
      // The name before the colon must consist of token characters, so a continuation line that
      // starts with a space is refused too.
      if (colon == 0 || colon == std::string_view::npos ||
          !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                       IsTokenChar)) {
        why = "malformed part header line";
        return std::nullopt;
      }
      const std::string_view name = line.substr(0, colon);
      const std::string_view value = line.substr(colon + 1);
      // Other headers, such as Content-Type, only have to be well formed and are otherwise
      // ignored.
      if (!EqualsFold(name, "Content-Disposition")) continue;
      if (disposition) {
        why = "two Content-Disposition headers in one part";
        return std::nullopt;
      }
      disposition = true;
      auto params = ParseParams(value, "form-data", why);
      // ParseParams has already put the reason into why.
      if (!params) return std::nullopt;
      const std::string* n = Param(*params, "name");
      if (n == nullptr || n->empty()) {
        why = "part without a name";
        return std::nullopt;
      }
      part.name = *n;
      // An empty filename is kept as a present value, so that ReadDeploy can tell it from a plain
      // field and refuse it.
      if (const std::string* f = Param(*params, "filename")) part.filename = *f;
    }
    if (!disposition) {
      why = "part without Content-Disposition";
      return std::nullopt;
    }
    // The search starts after the blank line, so an empty part still needs the CRLF of its closing
    // delimiter. The first match ends the part.
    const size_t end = body.find(delim, pos);
    if (end == std::string_view::npos) {
      why = "part not closed by a delimiter";
      return std::nullopt;
    }
    // The CRLF in front of the delimiter belongs to the delimiter. Content "a" CRLF followed by
    // CRLF "--B" keeps its own line end.
    part.content = body.substr(pos, end - pos);
    form.parts.push_back(std::move(part));
    // Puts pos right behind the delimiter again, as the top of the loop expects.
    pos = end + delim.size();
  }
}

int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Checks the deploy body and turns it into a function record (without id, version and times).
std::optional<StoredFunction> ReadDeploy(const httplib::Request& req, std::string& why) {
  // Works from the outside in: the Content-Type gives the boundary, the boundary splits the body,
  // and the parts fill the record, which is then checked as a whole. Each failure sets why, and
  // the route sends it as the 400 message.
  const std::string type = req.get_header_value("Content-Type");
  auto typeParams = ParseParams(type, "multipart/form-data", why);
  if (!typeParams) {
    why = "Content-Type: " + why;
    return std::nullopt;
  }
  const std::string* boundary = Param(*typeParams, "boundary");
  // 70 characters is the longest boundary the MIME standard allows, so 70 passes and 71 is
  // refused.
  if (boundary == nullptr || boundary->empty() || boundary->size() > 70) {
    why = "Content-Type without a valid boundary";
    return std::nullopt;
  }
  auto form = ParseForm(req.body, *boundary, why);
  if (!form) {
    why = "malformed multipart body: " + why;
    return std::nullopt;
  }

  std::optional<std::string> slug, metadata;
  StoredFunction fn;
  for (const Part& p : form->parts) {
    // The filename alone decides that a part is a file; its field name is used only in the error
    // message.
    if (p.filename) {
      if (p.filename->empty()) {
        why = "file part " + p.name + " without a file name";
        return std::nullopt;
      }
      const bool dup = std::any_of(fn.files.begin(), fn.files.end(),
                                   [&](const StoredFile& f) { return f.name == *p.filename; });
      if (dup) {
        why = "file " + *p.filename + " sent twice";
        return std::nullopt;
      }
      // Copied out of the request body, because the record is stored beyond the request.
      fn.files.push_back({*p.filename, std::string(p.content)});
      continue;
    }
    // Points at the variable this field fills, or is null for a name the route does not know.
    std::optional<std::string>* field = p.name == "slug"       ? &slug
                                        : p.name == "metadata" ? &metadata
                                                               : nullptr;
    if (field == nullptr) {
      why = "unexpected field " + p.name;
      return std::nullopt;
    }
    // Tests whether the field was already seen and not whether it has text, so an empty first
    // value still makes a second one a duplicate.
    if (*field) {
      why = "field " + p.name + " sent twice";
      return std::nullopt;
    }
    *field = std::string(p.content);
  }
  if (!slug || slug->empty()) {
    why = "missing field slug";
    return std::nullopt;
  }
  // A query without a slug is refused with the same message as a differing one.
  if (!req.has_param("slug") || req.get_param_value("slug") != *slug) {
    why = "slug in the query and in the body differ";
    return std::nullopt;
  }
  if (!metadata) {
    why = "missing field metadata";
    return std::nullopt;
  }
  // With exceptions turned off a syntax error gives a discarded value, which is not an object and
  // so falls into the check below.
  nlohmann::json meta = nlohmann::json::parse(*metadata, nullptr, false);
  // The order matters: the object test comes first, and each [] follows a contains(), since [] on
  // a mutable object would insert a null for a missing key.
  if (!meta.is_object() || !meta.contains("entrypoint_path") ||
      !meta["entrypoint_path"].is_string() ||
      (meta.contains("name") && !meta["name"].is_string()) ||
      (meta.contains("verify_jwt") && !meta["verify_jwt"].is_boolean())) {
    why = "metadata is not an object with entrypoint_path, name and verify_jwt";
    return std::nullopt;
  }
  fn.slug = *slug;
  fn.entrypointPath = meta["entrypoint_path"].get<std::string>();
  // A missing name falls back on the slug, and a missing verify_jwt on true.
  fn.name = meta.value("name", fn.slug);
  fn.verifyJwt = meta.value("verify_jwt", true);
  if (fn.files.empty()) {
    why = "no files";
    return std::nullopt;
  }
  // The names are compared byte for byte, so an entrypoint "./index.ts" does not match a file sent
  // as "index.ts".
  const bool known = std::any_of(fn.files.begin(), fn.files.end(),
                                 [&](const StoredFile& f) { return f.name == fn.entrypointPath; });
  if (!known) {
    why = "entrypoint " + fn.entrypointPath + " is not one of the files";
    return std::nullopt;
  }
  return fn;
}

}  // namespace

// The handler refers to ctx, which must outlive the server. It checks the key, parses, bundles and
// hashes first, and takes the mutex only to create or replace the stored function, so a large
// deploy does not block other requests while it is bundled.
void RegisterDeployRoutes(Context& ctx) {
  ctx.server.Post("/api/edge-api/v1/projects/default/functions/deploy",
                  [&ctx](const httplib::Request& req, httplib::Response& res) {
                    if (!CheckApiKey(req, res, ctx.options)) return;
                    std::string why;
                    std::optional<StoredFunction> fn = ReadDeploy(req, why);
                    if (!fn) {
                      JsonError(res, 400, why);
                      return;
                    }
                    std::vector<std::pair<std::string, std::string>> pairs;
                    pairs.reserve(fn->files.size());
                    for (const StoredFile& f : fn->files) pairs.emplace_back(f.name, f.content);
                    fn->eszip = BundleForFiles(pairs);
                    // Frees the copies of the sources, which are not needed once the bundle
                    // exists.
                    pairs.clear();
                    fn->ezbrSha256 = fn->eszip.empty() ? "" : Sha256Hex(fn->eszip);

                    const int64_t now = NowMillis();
                    std::lock_guard<std::mutex> lock(ctx.state.mu);
                    auto& fns = ctx.state.functions;
                    auto it = std::find_if(fns.begin(), fns.end(), [&](const StoredFunction& f) {
                      return f.slug == fn->slug;
                    });
                    // Remembered in a variable because push_back below may invalidate the
                    // iterator, and the status code is chosen after that.
                    const bool created = it == fns.end();
                    if (created) {
                      // Derived from the slug alone, so a function created again under the same
                      // slug gets the same id: "fn-" and the first 12 hex digits of its hash.
                      fn->id = "fn-" + Sha256Hex(fn->slug).substr(0, 12);
                      fn->version = 1;
                      fn->createdAt = now;
                    } else {
                      // A redeploy keeps the id, the creation time and the import map settings,
                      // which the deploy body does not supply, and raises the version by one, for
                      // example from 3 to 4.
                      fn->id = it->id;
                      fn->version = it->version + 1;
                      fn->createdAt = it->createdAt;
                      fn->importMap = it->importMap;
                      fn->importMapPath = it->importMapPath;
                    }
                    fn->updatedAt = now;
                    fn->status = "ACTIVE";
                    // Built before the move below, which leaves *fn without its contents.
                    const nlohmann::ordered_json record = FunctionRecord(*fn);
                    if (created) {
                      fns.push_back(std::move(*fn));
                    } else {
                      *it = std::move(*fn);  // the function it replaces is freed here
                      // Only a replacement frees an old bundle, so a newly created function does
                      // not need this.
                      GiveBackFreed();
                    }
                    JsonReply(res, created ? 201 : 200, record);
                  });
}

}  // namespace standin
