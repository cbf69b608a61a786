#include "client/deploy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "client/body_source.h"
#include "client/url.h"
#include "utils/json/json.h"

namespace tarrow::client {

namespace {

constexpr size_t kBoundaryBytes = 30;

// Inside the quotes of name and filename "\" and the double quote are escaped with a backslash;
// every other byte, UTF-8 included, goes out as it is, except the line breaks: a file name
// holding CR or LF would otherwise end the header line and rewrite the part's headers, so they
// are sent as %0D and %0A, as browsers send them.
std::string quoteParam(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\r') {
      out += "%0D";
      continue;
    }
    if (c == '\n') {
      out += "%0A";
      continue;
    }
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// 60 lower-case hex digits from the kernel's secure random source, new for every body, so no
// file's content can be made to contain the delimiter on purpose.
Result<std::string> newBoundary() {
  unsigned char raw[kBoundaryBytes];
  size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      char buf[256];
      return Error(std::string("failed to draw multipart boundary: getrandom: ") +
                   ::strerror_r(errno, buf, sizeof buf));
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b;
  b.reserve(2 * sizeof raw);
  for (unsigned char c : raw) {
    b += kHex[c >> 4];
    b += kHex[c & 15];
  }
  return b;
}

std::string metadataJSON(const model::DeployMetadata& m) {
  utils::JSONWriter w;
  w.BeginObject();
  w.Key("entrypoint_path");
  w.String(m.EntrypointPath);
  w.Key("name");
  w.String(m.Name);
  w.Key("verify_jwt");
  w.Bool(m.VerifyJWT);
  w.EndObject();
  return w.Take();
}

// Every byte of a body except the file contents, which stay where the caller holds them, in
// memory or on disk: the body is those and these small pieces in order, read as it is sent, so a
// large function is never gathered into a buffer of its size.
struct Layout {
  std::string boundary;
  std::string head;                    // first delimiter, the slug and the metadata parts
  std::vector<std::string> fileHeads;  // delimiter, header lines and empty line of each file
  std::string tail;                    // the closing delimiter

  // The whole body as segments, in order; they point into this layout and into files.
  std::vector<BodySegment> Segments(const std::vector<model::FileItem>& files) const {
    std::vector<BodySegment> segments;
    segments.reserve(2 * files.size() + 2);
    segments.push_back({head});
    for (size_t i = 0; i < files.size(); ++i) {
      segments.push_back({fileHeads[i]});
      const model::FileItem& f = files[i];
      segments.push_back(f.Disk ? BodySegment{{}, &*f.Disk} : BodySegment{f.Content});
    }
    segments.push_back({tail});
    return segments;
  }
  std::string ContentType() const { return "multipart/form-data; boundary=" + boundary; }
};

Result<Layout> plan(std::string_view slug, const model::DeployMetadata& metadata,
                    const std::vector<model::FileItem>& files) {
  Result<std::string> boundary = newBoundary();
  if (!boundary.ok()) return boundary.error();
  Layout l;
  l.boundary = std::move(boundary).value();
  const std::string delimiter = "--" + l.boundary + "\r\n";
  // A CRLF in front of a delimiter belongs to it: a part's content ends exactly where its bytes
  // end.
  l.head = delimiter + "Content-Disposition: form-data; name=\"slug\"\r\n\r\n";
  l.head.append(slug);
  l.head += "\r\n" + delimiter + "Content-Disposition: form-data; name=\"metadata\"\r\n\r\n";
  l.head += metadataJSON(metadata);
  l.fileHeads.reserve(files.size());
  for (const model::FileItem& f : files) {
    const std::string quoted = quoteParam(f.Name);
    std::string h = "\r\n" + delimiter;
    h += "Content-Disposition: form-data; name=" + quoted + "; filename=" + quoted + "\r\n";
    h += "Content-Type: application/octet-stream\r\n\r\n";
    l.fileHeads.push_back(std::move(h));
  }
  l.tail = "\r\n--" + l.boundary + "--\r\n";
  return l;
}

}  // namespace

DeployClient::DeployClient(const utils::Environment& env, std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>(env)) {}

DeployClient NewDeployClient(const utils::Environment& env, std::string apiKey, std::string url) {
  return DeployClient(env, std::move(apiKey), std::move(url));
}

std::string DeployURL(std::string_view baseURL, std::string_view slug) {
  return ProjectURL(baseURL, "/functions/deploy?slug=" + EscapeSegment(slug));
}

Result<MultipartBody> BuildMultipartBody(std::string_view slug,
                                         const model::DeployMetadata& metadata,
                                         const std::vector<model::FileItem>& files) {
  Result<Layout> layout = plan(slug, metadata, files);
  if (!layout.ok()) return layout.error();
  MultipartBody body;
  // Read through the same source a deploy sends, so that what is built here is what goes out.
  SegmentSource source(layout.value().Segments(files));
  char buffer[16384];
  for (;;) {
    Result<size_t> n = source.Read(buffer, sizeof buffer);
    if (!n.ok()) return n.error().Wrap("failed to write file content");
    if (n.value() == 0) break;
    body.bytes.append(buffer, n.value());
  }
  body.contentType = layout.value().ContentType();
  return body;
}

Triple DeployClient::Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                            const std::vector<model::FileItem>& files, ProgressFn progress) {
  Result<Layout> layout = plan(slug, metadata, files);
  if (!layout.ok()) return Triple{{}, 0, layout.error()};
  SegmentSource source(layout.value().Segments(files));
  HttpRequest request;
  request.progress = std::move(progress);
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", layout.value().ContentType()}, {"apiKey", apiKey_}};
  // Read from the files as it goes out, with the length their sizes give: never gathered, never
  // chunked. A file that is no longer what was loaded ends the request before the body is whole.
  request.source = &source;
  Triple t = Exchange(*httpClient_, request, "failed to create request", "request failed",
                      "failed to read response");
  if (source.failure())
    return Triple{{}, 0, source.failure()->Wrap("failed to write file content")};
  return t;
}

}  // namespace tarrow::client
