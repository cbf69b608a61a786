// The body source of a hop that reads its body as it is sent: each call fills curl's own upload
// buffer from the source, and a failure of the source ends the transfer there, so the server
// never gets as many bytes as the Content-Length promised. Nothing is rewound once sent: a deploy
// that curl would have to send again fails rather than reach the instance twice.
#include <cstdio>

#include "client/http_hop.h"

namespace tarrow::client::transport {

size_t onSourceRead(char* buffer, size_t size, size_t count, void* user) {
  auto* r = static_cast<SourceReader*>(user);
  if (r->failed) return CURL_READFUNC_ABORT;
  Result<size_t> n = r->source->Read(buffer, size * count);
  if (!n.ok()) {
    r->failed = true;
    return CURL_READFUNC_ABORT;
  }
  if (n.value() > 0) r->started = true;
  return n.value();
}

int onSourceSeek(void* user, curl_off_t offset, int origin) {
  auto* r = static_cast<SourceReader*>(user);
  if (r->started) r->rewindRefused = true;
  if (r->failed || r->started || origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  return r->source->Seek(static_cast<uint64_t>(offset)) ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
}

}  // namespace tarrow::client::transport
