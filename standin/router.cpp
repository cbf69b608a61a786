#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "standin.h"

namespace standin {
namespace {

// httplib reads a multipart or form body into structures of its own instead of req.body. Hiding
// the content type from it until our dispatcher runs keeps the raw bytes for the request log.
constexpr const char* kStashedContentType = "X-Standin-Stashed-Content-Type";

// Each hidden header keeps its original name in front of its value, parted by a newline, which a
// header name cannot contain: `content-type: text/plain` is stored as "content-type\ntext/plain".
// This way the log later shows the name in the case the client used.
httplib::Server::HandlerResponse StashContentType(const httplib::Request& constReq,
                                                  httplib::Response& /*res*/) {
  auto& req = const_cast<httplib::Request&>(constReq);  // httplib's own, mutable object
  auto range = req.headers.equal_range("Content-Type");
  // The copy must come before the erase, which invalidates the range.
  HeaderList stashed(range.first, range.second);
  req.headers.erase(range.first, range.second);
  for (const auto& [name, value] : stashed)
    req.headers.emplace(kStashedContentType, name + '\n' + value);
  // Unhandled lets httplib go on to read the body and call the catch-all handler; Handled would
  // end the request here.
  return httplib::Server::HandlerResponse::Unhandled;
}

// Has to run before ParseMultipart and Record, since both read the real Content-Type header.
void RestoreContentType(httplib::Request& req) {
  auto range = req.headers.equal_range(kStashedContentType);
  std::vector<std::string> stashed;
  for (auto it = range.first; it != range.second; ++it) stashed.push_back(it->second);
  req.headers.erase(range.first, range.second);
  for (const std::string& s : stashed) {
    size_t nl = s.find('\n');
    req.headers.emplace(s.substr(0, nl), s.substr(nl + 1));
  }
}

// The number of the connection this worker thread serves (see CountingPool).
thread_local uint64_t tConnection = 0;

// httplib hands each accepted connection to the task queue as one task that serves all of its
// requests; numbering the tasks numbers the connections, and the worker that runs one knows
// which connection its requests came on.
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(size_t threads, std::atomic<uint64_t>& count) : pool_(threads), count_(count) {}
  void enqueue(std::function<void()> fn) override {
    const uint64_t id = ++count_;
    pool_.enqueue([id, fn = std::move(fn)] {
      tConnection = id;
      fn();
      tConnection = 0;
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<uint64_t>& count_;
};

bool IEquals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of parameter `key` in a header value such as `form-data; name="x"; filename="y"`.
std::optional<std::string> HeaderParam(const std::string& value, const std::string& key) {
  // Parameters start after the first ';', so the leading `form-data` is never taken for one.
  // Looking for `filename` in `form-data; name="x"; filename="y"`, the first turn stops at `name`,
  // does not match, and searches on from there to the next ';', where the second turn returns y.
  size_t pos = 0;
  while ((pos = value.find(';', pos)) != std::string::npos) {
    ++pos;
    while (pos < value.size() && value[pos] == ' ') ++pos;
    size_t eq = value.find('=', pos);
    if (eq == std::string::npos) return std::nullopt;
    if (!IEquals(std::string_view(value).substr(pos, eq - pos), key)) continue;
    if (eq + 1 < value.size() && value[eq + 1] == '"') {
      size_t close = value.find('"', eq + 2);
      if (close == std::string::npos) return std::nullopt;
      return value.substr(eq + 2, close - eq - 2);
    }
    // With no further ';' the length computed from npos is huge, and substr cuts it down to the
    // end of the string.
    return value.substr(eq + 1, value.find(';', eq) - eq - 1);
  }
  return std::nullopt;
}

// Splits a multipart/form-data body into req.files as httplib would have. A body that does not
// parse leaves req.files empty; the route then answers as it sees fit.
void ParseMultipart(httplib::Request& req) {
  const std::string type = req.get_header_value("Content-Type");
  // 19 is the length of "multipart/form-data", so parameters after it do not matter; a shorter
  // type fails the size check in IEquals.
  if (!IEquals(std::string_view(type).substr(0, 19), "multipart/form-data")) return;
  std::optional<std::string> boundary = HeaderParam(type, "boundary");
  if (!boundary || boundary->empty()) return;
  const std::string delimiter = "--" + *boundary;
  const std::string& body = req.body;
  httplib::MultipartFormDataMap files;
  size_t pos = 0;
  if (body.compare(0, delimiter.size(), delimiter) != 0) {
    pos = body.find("\r\n" + delimiter);  // after a preamble
    if (pos == std::string::npos) return;
    pos += 2;
  }
  // At the top of each turn pos stands on the first byte of a delimiter already found in the body,
  // so stepping over it cannot pass the end.
  for (;;) {
    pos += delimiter.size();
    if (body.compare(pos, 2, "--") == 0) {
      // Parts gather in a local map and are handed over only at the closing delimiter, so a body
      // cut off after its second part gives no files rather than two.
      req.files = std::move(files);
      return;
    }
    if (body.compare(pos, 2, "\r\n") != 0) return;
    // The search starts on the line break that ends the delimiter line, so a part without headers
    // is found too: headersEnd then equals pos and the header loop does not run.
    size_t headersEnd = body.find("\r\n\r\n", pos);
    if (headersEnd == std::string::npos) return;
    httplib::MultipartFormData part;
    for (size_t line = pos + 2; line < headersEnd + 2;) {
      size_t eol = body.find("\r\n", line);
      std::string header = body.substr(line, eol - line);
      line = eol + 2;
      size_t colon = header.find(':');
      if (colon == std::string::npos) continue;
      std::string name = header.substr(0, colon);
      size_t start = header.find_first_not_of(' ', colon + 1);
      std::string value = start == std::string::npos ? "" : header.substr(start);
      if (IEquals(name, "Content-Type")) part.content_type = value;
      if (IEquals(name, "Content-Disposition")) {
        part.name = HeaderParam(value, "name").value_or("");
        part.filename = HeaderParam(value, "filename").value_or("");
      }
    }
    size_t contentStart = headersEnd + 4;
    // The line break before a delimiter belongs to the delimiter, not to the content. An empty
    // part is found right at contentStart and gets empty content.
    size_t next = body.find("\r\n" + delimiter, contentStart);
    if (next == std::string::npos) return;
    part.content = body.substr(contentStart, next - contentStart);
    // The map is a multimap, so several parts with the same name are all kept.
    files.emplace(part.name, std::move(part));
    pos = next + 2;
  }
}

RecordedRequest Record(const httplib::Request& req, const std::string& rawPath) {
  RecordedRequest r;
  r.connection = tConnection;
  r.method = req.method;
  r.target = req.target;
  r.path = rawPath;
  size_t q = req.target.find('?');
  r.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  for (const auto& [name, value] : req.headers) {
    // httplib adds these four of its own; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    r.headers.emplace_back(name, value);
  }
  r.body = req.body.substr(0, kRecordedBodyLimit);
  r.bodySize = req.body.size();
  r.bodySha256 = Sha256Hex(req.body);
  return r;
}

// When a hold matches, registers the request as waiting and gives the flag its release sets.
std::shared_ptr<bool> TakeHold(State& state, const httplib::Request& req,
                               const std::string& rawPath, const std::string& query) {
  for (auto it = state.holds.begin(); it != state.holds.end(); ++it) {
    if (it->method != req.method || (it->path != rawPath && it->path != req.path)) continue;
    if (it->query && *it->query != query) continue;
    if (it->skip > 0) {
      --it->skip;
      return nullptr;
    }
    auto released = std::make_shared<bool>(false);
    state.waiting.push_back({it->method, it->path, released});
    if (it->remaining > 0 && --it->remaining == 0) state.holds.erase(it);
    return released;
  }
  return nullptr;
}

// Finds the record by number because the log can grow or be emptied while a request waits, which
// would spoil a pointer or index. If the record is gone, nothing happens.
void MarkWaiting(State& state, uint64_t seq, bool waiting) {
  for (auto it = state.requests.rbegin(); it != state.requests.rend(); ++it) {
    if (it->seq == seq) {
      it->waiting = waiting;
      return;
    }
  }
}

// The port of a socket address, 0 for one that is not IPv4.
int PortOf(const sockaddr_in& a) { return a.sin_family == AF_INET ? ntohs(a.sin_port) : -1; }

// Ends the connection this request came on without answering: httplib gives a handler no way to
// its socket, so the socket is found among ours by the two ports of the connection, and replaced
// in place by one that is not connected (dup2 closes the connection at once, and httplib's own
// writes and close then go to the stand-in socket, never to a descriptor another thread opened
// since). With reset, the close is a reset (no lingering).
void DropConnection(const httplib::Request& req, bool reset) {
  const int remote = std::atoi(req.get_header_value("REMOTE_PORT").c_str());
  const int local = std::atoi(req.get_header_value("LOCAL_PORT").c_str());
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    sockaddr_in peer{};
    sockaddr_in self{};
    socklen_t peerLen = sizeof peer;
    socklen_t selfLen = sizeof self;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&self), &selfLen) != 0 ||
        PortOf(peer) != remote || PortOf(self) != local) {
      continue;
    }
    if (reset) {
      linger now{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    const int standIn = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (standIn >= 0) {
      dup2(standIn, fd);
      close(standIn);
    }
    return;
  }
}

void Apply(const Override& o, const httplib::Request& req, httplib::Response& res) {
  if (!o.drop.empty()) {
    DropConnection(req, o.drop == "reset");
    return;
  }
  res.status = o.status;
  std::string type = "application/json";
  for (const auto& [name, value] : o.headers) {
    if (IEquals(name, "Content-Type")) {
      type = value;
    } else if (!IEquals(name, "Content-Length")) {
      res.set_header(name, value);
    }
  }
  if (o.cutAfter) {
    // The Content-Length promises the whole body; the connection closes after `cut` bytes.
    auto body = std::make_shared<const std::string>(o.body);
    size_t cut = *o.cutAfter;
    res.set_content_provider(body->size(), type,
                             [body, cut](size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset >= cut) return false;
                               size_t n = std::min({length, cut - offset, size_t{1} << 16});
                               return sink.write(body->data() + offset, n);
                             });
  } else if (type.empty()) {
    res.body = o.body;
  } else {
    res.set_content(o.body, type);
  }
}

}  // namespace

Router::Router(State& state) : state_(state) {
  // An idle kept connection holds its worker until the client closes it or the keep-alive time
  // passes, so there are workers to spare for those.
  new_task_queue = [&state] { return new CountingPool(64, state.connections); };
  // Connections stay open between requests for as long as a client keeps them, as a real
  // instance's do, however many requests they carry.
  set_keep_alive_max_count(std::numeric_limits<size_t>::max());
  set_keep_alive_timeout(60);
  set_read_timeout(300);
  set_write_timeout(300);
  set_payload_max_length(std::numeric_limits<size_t>::max());
  set_pre_routing_handler(StashContentType);
  auto dispatch = [this](const httplib::Request& req, httplib::Response& res) {
    Dispatch(const_cast<httplib::Request&>(req), res);  // httplib's own, mutable object
  };
  const std::string any = R"([\s\S]*)";
  httplib::Server::Get(any, dispatch);
  httplib::Server::Post(any, dispatch);
  httplib::Server::Put(any, dispatch);
  httplib::Server::Patch(any, dispatch);
  httplib::Server::Delete(any, dispatch);
  httplib::Server::Options(any, dispatch);
}

Router& Router::Get(const std::string& pattern, Handler handler) {
  return Add("GET", pattern, std::move(handler));
}
Router& Router::Post(const std::string& pattern, Handler handler) {
  return Add("POST", pattern, std::move(handler));
}
Router& Router::Put(const std::string& pattern, Handler handler) {
  return Add("PUT", pattern, std::move(handler));
}
Router& Router::Patch(const std::string& pattern, Handler handler) {
  return Add("PATCH", pattern, std::move(handler));
}
Router& Router::Delete(const std::string& pattern, Handler handler) {
  return Add("DELETE", pattern, std::move(handler));
}

// Routes must be added before the server listens, since Route walks routes_ without a lock. The
// pattern is compiled here, so a malformed one throws at registration.
Router& Router::Add(const char* method, const std::string& pattern, Handler handler) {
  routes_.push_back({method, std::regex(pattern), std::move(handler)});
  return *this;
}

void Router::Dispatch(httplib::Request& req, httplib::Response& res) {
  RestoreContentType(req);
  ParseMultipart(req);
  const std::string rawPath = req.target.substr(0, req.target.find('?'));
  const size_t q = req.target.find('?');
  const std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  std::optional<Override> chosen;
  if (req.path.rfind("/_standin/", 0) != 0) {  // control requests are neither logged nor overridden
    RecordedRequest record = Record(req, rawPath);
    std::unique_lock<std::mutex> lock(state_.mu);
    record.seq = state_.nextSeq++;
    record.inFlight = ++state_.open;
    const uint64_t seq = record.seq;
    state_.requests.push_back(std::move(record));
    if (std::shared_ptr<bool> released = TakeHold(state_, req, rawPath, query)) {
      MarkWaiting(state_, seq, true);
      state_.released.wait(lock, [&released] { return *released; });
      MarkWaiting(state_, seq, false);
    }
    for (auto it = state_.overrides.begin(); it != state_.overrides.end(); ++it) {
      if (it->method != req.method || (it->path != rawPath && it->path != req.path)) continue;
      if (it->query && *it->query != query) continue;
      chosen = *it;
      if (it->remaining > 0 && --it->remaining == 0) state_.overrides.erase(it);
      break;
    }
  }
  if (chosen) {
    Apply(*chosen, req, res);
  } else {
    Route(req, res, rawPath);
  }
  if (req.path.rfind("/_standin/", 0) != 0) {
    std::lock_guard<std::mutex> lock(state_.mu);
    --state_.open;  // answered: the client sees the answer only after this
  }
  // Answers go out with exactly the bytes chosen here: httplib would otherwise compress a text
  // body on its own for a client that offers gzip or br.
  req.headers.erase("Accept-Encoding");
}

void Router::Route(httplib::Request& req, httplib::Response& res, const std::string& rawPath) {
  bool pathKnown = false;
  for (const struct Route& route : routes_) {
    std::smatch m;
    // The whole path must match, not just a part of it. A path that matches under another method
    // only is remembered, so the answer is 405 instead of 404.
    if (!std::regex_match(rawPath, m, route.pattern)) continue;
    pathKnown = true;
    if (route.method != req.method && !(req.method == "HEAD" && route.method == "GET")) continue;
    req.matches = m;
    route.handler(req, res);
    req.matches = std::smatch();  // it points into rawPath, which is about to go
    return;
  }
  if (pathKnown) {
    JsonError(res, 405, "method not allowed");
  } else {
    JsonError(res, 404, "not found");
  }
}

}  // namespace standin
