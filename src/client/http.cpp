#include "client/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "build_info.h"
#include "client/url.h"
#include "utils/text.h"

namespace tarrow::client {

namespace {

constexpr int kMaxRedirects = 10;
const std::string kUserAgent = std::string("tarrow/") + buildinfo::kVersion;
// A Content-Length is only a hint for reserving memory; a hostile one must not make us reserve
// gigabytes before a single byte arrived.
constexpr size_t kMaxReserve = size_t{256} << 20;
// Pieces of a large body are copied to the socket through a buffer of this size.
constexpr long kUploadBuffer = 512L << 10;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "GET" -> "Get", as transport errors name the method.
std::string methodWord(std::string_view method) {
  std::string w;
  for (size_t i = 0; i < method.size(); ++i) {
    const auto c = static_cast<unsigned char>(method[i]);
    w += static_cast<char>(i == 0 ? std::toupper(c) : utils::LowerASCII(static_cast<char>(c)));
  }
  return w;
}

std::string transportError(std::string_view method, std::string_view url, std::string_view cause) {
  std::string s = methodWord(method);
  s += ' ';
  s += utils::Quote(url);
  s += ": ";
  s += cause;
  return s;
}

bool isCredential(std::string_view name) {
  return utils::EqualFoldASCII(name, "apiKey") || utils::EqualFoldASCII(name, "Authorization");
}

bool hasHeader(const std::vector<Header>& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const Header& h) { return utils::EqualFoldASCII(h.name, name); });
}

struct SList {
  curl_slist* list = nullptr;
  ~SList() { curl_slist_free_all(list); }
  bool Append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

// What the callbacks gather during one hop.
struct HopState {
  HttpResponse response;
  bool headersDone = false;  // the final (non-1xx) header block has ended
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response starts (after a 1xx, or the first one): forget the previous block.
    st->response.headers.clear();
    st->headersDone = false;
    const size_t sp = line.find(' ');
    st->response.status =
        sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (st->response.status >= 200) {
      st->headersDone = true;
      if (auto cl = st->response.GetHeader("Content-Length")) {
        const unsigned long long len = std::strtoull(cl->c_str(), nullptr, 10);
        st->response.body.reserve(
            static_cast<size_t>(std::min<unsigned long long>(len, kMaxReserve)));
      }
    }
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      st->response.headers.push_back({std::string(line.substr(0, colon)),
                                      std::string(utils::TrimSpace(line.substr(colon + 1)))});
    }
  }
  return n;
}

// Feeds a body made of pieces to curl, and moves back to any offset when curl must send it
// again (a 307 or 308 hop, a reused connection that died).
struct PartsReader {
  const std::vector<std::string_view>* parts = nullptr;
  size_t index = 0;   // the piece being sent
  size_t offset = 0;  // bytes of it already sent

  static size_t Total(const std::vector<std::string_view>& parts) {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    return n;
  }
};

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PartsReader*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  while (filled < room && r->index < r->parts->size()) {
    const std::string_view part = (*r->parts)[r->index];
    const size_t n = std::min(room - filled, part.size() - r->offset);
    std::memcpy(buffer + filled, part.data() + r->offset, n);
    filled += n;
    r->offset += n;
    if (r->offset == part.size()) {
      ++r->index;
      r->offset = 0;
    }
  }
  return filled;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<PartsReader*>(user);
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  auto left = static_cast<size_t>(offset);
  r->index = 0;
  while (r->index < r->parts->size() && left >= (*r->parts)[r->index].size()) {
    left -= (*r->parts)[r->index].size();
    ++r->index;
  }
  if (r->index == r->parts->size() && left > 0) return CURL_SEEKFUNC_FAIL;
  r->offset = left;
  return CURL_SEEKFUNC_OK;
}

int onProgress(void* user, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
               curl_off_t ulnow) {
  const auto& report = *static_cast<const ProgressFn*>(user);
  report({static_cast<uint64_t>(ulnow), static_cast<uint64_t>(ultotal),
          static_cast<uint64_t>(dlnow), static_cast<uint64_t>(dltotal)});
  return 0;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  st->response.body.append(data, size * count);
  return size * count;
}

// curl's detailed message when it has one, without the elapsed time it sometimes carries
// ("Failed to connect to host port 1 after 3 ms: ..."), so the same failure reads the same.
std::string describe(CURLcode rc, const char* errbuf) {
  std::string s = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
  const size_t at = s.find(" after ");
  if (at != std::string::npos) {
    size_t i = at + 7;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    if (i > at + 7 && s.compare(i, 3, " ms") == 0) s.erase(at, i + 3 - at);
  }
  return s;
}

}  // namespace

std::optional<std::string> HttpResponse::GetHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (utils::EqualFoldASCII(h.name, name)) return h.value;
  }
  return std::nullopt;
}

struct HttpClient::Impl {
  CURL* handle = nullptr;
  char errbuf[CURL_ERROR_SIZE] = {};

  Impl() {
    globalInit();
    handle = curl_easy_init();
  }
  ~Impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }

  // One request to one URL, redirects not followed. Fills st; returns curl's result.
  CURLcode Hop(const std::string& method, const std::string& url,
               const std::vector<Header>& headers, std::string_view body,
               const std::vector<std::string_view>& bodyParts, bool withBody,
               const HttpRequest& request, long timeoutMs, HopState& st) {
    curl_easy_reset(handle);
    errbuf[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // send the path exactly as built
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours (credentials)
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &st);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &st);
    if (request.progress) {
      curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
      curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &request.progress);
    }
    if (timeoutMs > 0) curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs);
    if (!hasHeader(headers, "Accept-Encoding")) {
      // Offer gzip and hand on the decoded body; a request naming its own codings gets the
      // bytes as sent.
      curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    }

    if (method == "GET") {
      curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    PartsReader reader{&bodyParts};
    if (withBody && !bodyParts.empty()) {
      curl_easy_setopt(handle, CURLOPT_POST, 1L);
      curl_easy_setopt(handle, CURLOPT_READFUNCTION, onRead);
      curl_easy_setopt(handle, CURLOPT_READDATA, &reader);
      curl_easy_setopt(handle, CURLOPT_SEEKFUNCTION, onSeek);
      curl_easy_setopt(handle, CURLOPT_SEEKDATA, &reader);
      curl_easy_setopt(handle, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                       static_cast<curl_off_t>(PartsReader::Total(bodyParts)));
    } else if (withBody) {
      curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
      curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }

    SList list;
    for (const auto& h : headers) {
      // "Name;" is curl's way of sending a header with an empty value.
      if (!list.Append(h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
        return CURLE_OUT_OF_MEMORY;
    }
    if (withBody && !hasHeader(headers, "Content-Type")) list.Append("Content-Type:");
    list.Append("Expect:");
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.list);
    return curl_easy_perform(handle);
  }
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

HttpOutcome HttpClient::Do(const HttpRequest& request) {
  HttpOutcome outcome;
  if (auto err = URLParseError(request.url)) {
    outcome.failure = HttpFailure::Create;
    outcome.error = *err;
    return outcome;
  }

  std::string method = request.method;
  std::string url = request.url;
  std::vector<Header> headers = request.headers;
  bool withBody = method == "POST" || !request.body.empty() || !request.bodyParts.empty();
  const std::string firstOrigin = OriginOf(url);
  const auto deadline = std::chrono::steady_clock::now() + request.timeLimit;

  for (int hop = 0;; ++hop) {
    const std::string scheme = SchemeOf(url);
    if (scheme != "http" && scheme != "https") {
      outcome.failure = HttpFailure::Send;
      outcome.error =
          transportError(method, url, "unsupported protocol scheme " + utils::Quote(scheme));
      return outcome;
    }
    for (const auto& h : headers) {
      // A line break in a header value would smuggle in headers of its own.
      if (h.value.find_first_of("\r\n") != std::string::npos ||
          h.name.find_first_of("\r\n:") != std::string::npos) {
        outcome.failure = HttpFailure::Send;
        outcome.error = transportError(
            method, url, "net/http: invalid header field value for " + utils::Quote(h.name));
        return outcome;
      }
    }
    if (impl_->handle == nullptr) {
      outcome.failure = HttpFailure::Send;
      outcome.error = transportError(method, url, "cannot initialise the HTTP client");
      return outcome;
    }

    long timeoutMs = 0;
    if (request.timeLimit.count() > 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      timeoutMs = std::max<long>(1, static_cast<long>(left.count()));
    }
    HopState st;
    const CURLcode rc = impl_->Hop(method, url, headers, request.body, request.bodyParts, withBody,
                                   request, timeoutMs, st);
    if (rc != CURLE_OK) {
      const std::string cause = describe(rc, impl_->errbuf);
      if (st.headersDone) {
        outcome.failure = HttpFailure::Read;
        outcome.error = cause;
        outcome.response.status = st.response.status;
      } else {
        outcome.failure = HttpFailure::Send;
        outcome.error = transportError(method, url, cause);
      }
      return outcome;
    }

    const int status = st.response.status;
    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    char* next = nullptr;
    if (redirect) curl_easy_getinfo(impl_->handle, CURLINFO_REDIRECT_URL, &next);
    if (!redirect || next == nullptr) {
      outcome.response = std::move(st.response);
      return outcome;
    }
    if (hop + 1 > kMaxRedirects) {
      outcome.failure = HttpFailure::Send;
      outcome.error = transportError(method, next, "stopped after 10 redirects");
      return outcome;
    }
    url = next;
    if (status != 307 && status != 308 && method != "GET") {
      method = "GET";
      withBody = false;
    }
    if (OriginOf(url) != firstOrigin) {
      std::erase_if(headers, [](const Header& h) { return isCredential(h.name); });
    }
  }
}

Triple Exchange(HttpClient& http, const HttpRequest& request, std::string_view createContext,
                std::string_view sendContext, std::string_view readContext) {
  HttpOutcome o = http.Do(request);
  Triple t;
  switch (o.failure) {
    case HttpFailure::None:
      t.body = std::move(o.response.body);
      t.status = o.response.status;
      break;
    case HttpFailure::Create:
      t.error = Error(o.error).Wrap(createContext);
      break;
    case HttpFailure::Send:
      t.error = Error(o.error).Wrap(sendContext);
      break;
    case HttpFailure::Read:
      t.error = Error(o.error).Wrap(readContext);
      t.status = o.response.status;
      break;
  }
  return t;
}

}  // namespace tarrow::client
