// The response sink and the body source of a hop: the header and body callbacks that fill the
// HopState (the body bounded, its room reserved ahead of a claimed length), the check that a
// request sent once is not sent again, the reader that feeds a body made of pieces, the socket
// opener that notes when descriptors run out, and the undoing of the gzip coding the transport
// offered.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "client/http_head.h"
#include "client/http_hop.h"
#include "utils/base/text.h"
#include "utils/decode/decode.h"

namespace tarrow::client::transport {

namespace {

// A Content-Length is only a hint for reserving memory: room is made ahead for no more than the
// bytes already received or this much, whichever is more, so a claimed length costs nothing
// until the bytes back it up.
constexpr size_t kReserveAhead = size_t{1} << 20;

}  // namespace

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  const size_t n = size * count;
  st->handshake.lastMove = HandshakeWatch::Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    // A new response starts (after a 1xx, or the first one): forget the previous block.
    st->response.headers.clear();
    st->headersDone = false;
    st->response.status = StatusCodeOf(line);
    if (st->response.status == 0) {
      // curl takes some lines that hold no code of three digits ("HTTP/1.1 200OK"); such an
      // answer is not read on as if it had none.
      st->badStatus = true;
      return 0;
    }
  } else if (line.empty()) {
    if (st->response.status >= 200) {
      std::vector<std::string_view> lengths;
      for (const Header& h : st->response.headers) {
        if (utils::EqualFoldASCII(h.name, "Content-Length")) lengths.emplace_back(h.value);
      }
      if (!lengths.empty()) {
        // curl reads a length past 64 bits as none and the first of two that disagree: a body
        // cut short would pass for whole. Such a response ends here.
        const std::optional<uint64_t> len = ClaimedLength(lengths);
        if (!len) {
          st->badLength = true;
          return 0;
        }
        st->claimed = static_cast<size_t>(std::min<uint64_t>(*len, SIZE_MAX));
      }
      st->headersDone = true;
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

int onPrereq(void* user, char*, char*, int, int) {
  auto* st = static_cast<HopState*>(user);
  if (++st->sends > 1 && st->sendOnce) {
    st->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

int onDebug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  auto* st = static_cast<HopState*>(user);
  if (type != CURLINFO_TEXT || !st->diedWith.empty()) return 0;
  std::string_view text(data, size);
  if (text.starts_with("Recv failure: ") || text.starts_with("Send failure: ")) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    st->diedWith = text;
  }
  return 0;
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<PartsReader*>(user);
  const size_t room = size * count;
  size_t filled = 0;
  r->handedOut = true;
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
  if (r->handedOut) {
    r->rewindRefused = true;
    return CURL_SEEKFUNC_CANTSEEK;
  }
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

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<HopState*>(user);
  std::string& body = st->response.body;
  const size_t n = size * count;
  if (st->maxBody > 0 && body.size() + st->handedOn + n > st->maxBody) {
    st->bodyTooLarge = true;
    return 0;  // curl ends the transfer
  }
  if (body.size() + st->handedOn + n > st->bodyCap || st->claimed > st->bodyCap) {
    st->bodyOverCap = true;
    return 0;
  }
  if (st->charge != nullptr) {
    // Nothing may leave a callback of curl's by an exception: kept, and rethrown once the
    // transfer has ended.
    try {
      (*st->charge)(n);
    } catch (...) {
      st->chargeFailure = std::current_exception();
      return 0;
    }
    st->handshake.lastMove = HandshakeWatch::Clock::now();  // a wait for room is no silence
  }
  if (st->sink != nullptr && st->response.status == 200) {
    // Handed on as it comes; only its count is kept.
    if (!(*st->sink)(st->response, std::string_view(data, n))) {
      st->sinkRefused = true;
      return 0;
    }
    st->handedOn += n;
    st->handshake.lastMove = HandshakeWatch::Clock::now();  // nor is a wait of the sink's
    return n;
  }
  if (body.size() + n > body.capacity() && st->claimed > body.size() + n) {
    // Grow towards the claimed length, at most doubling what has arrived.
    body.reserve(std::min(st->claimed, std::max(2 * body.size(), kReserveAhead)));
  }
  body.append(data, n);
  return n;
}

// Opens the connection's socket as curl would, noting when the descriptors have run out, which
// curl itself reports only as "Couldn't connect".
curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* addr) {
  auto* st = static_cast<HopState*>(user);
  const int fd = ::socket(addr->family, addr->socktype | SOCK_CLOEXEC, addr->protocol);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) st->socketErrno = errno;
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

void decodeOffered(HttpOutcome& outcome, size_t cap, const std::function<void(size_t)>& charge) {
  HttpResponse& r = outcome.response;
  const auto coding = r.GetHeader("Content-Encoding");
  if (!coding || !utils::EqualFoldASCII(*coding, "gzip") || r.body.empty()) return;
  auto plain = utils::Gunzip(r.body, cap, charge);
  if (!plain.ok()) {
    outcome.result = Error(plain.error().text(), ErrorKind::HttpRead);
    outcome.answered = r.status;
    outcome.undecoded = true;
    r.body.clear();
    return;
  }
  r.body = std::move(plain).value();
  std::erase_if(r.headers, [](const Header& h) {
    return utils::EqualFoldASCII(h.name, "Content-Encoding") ||
           utils::EqualFoldASCII(h.name, "Content-Length");
  });
}

}  // namespace tarrow::client::transport
