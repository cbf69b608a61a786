#include "client/deploy.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <utility>

#include "utils/json.h"

namespace tarrow::client {

namespace {

constexpr size_t kBoundaryBytes = 30;

// Inside the quotes of name and filename only "\" and the double quote need escaping; every
// other byte, UTF-8 included, goes out as it is.
std::string quoteParam(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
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
      return Error(std::string("failed to draw multipart boundary: getrandom: ") + std::strerror(errno));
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

// Every byte of a body except the file contents, laid out before anything is written so that
// the buffer is allocated once at its final size.
struct Layout {
  std::string boundary;
  std::string head;                    // first delimiter, the slug and the metadata parts
  std::vector<std::string> fileHeads;  // delimiter, header lines and empty line of each file
  std::string tail;                    // the closing delimiter
  size_t size = 0;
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
  l.size = l.head.size();
  l.fileHeads.reserve(files.size());
  for (const model::FileItem& f : files) {
    const std::string quoted = quoteParam(f.Name);
    std::string h = "\r\n" + delimiter;
    h += "Content-Disposition: form-data; name=" + quoted + "; filename=" + quoted + "\r\n";
    h += "Content-Type: application/octet-stream\r\n\r\n";
    l.size += h.size() + f.Content.size();
    l.fileHeads.push_back(std::move(h));
  }
  l.tail = "\r\n--" + l.boundary + "--\r\n";
  l.size += l.tail.size();
  return l;
}

// Fills out[0, layout.size) back to front, handing each file to `done` once its bytes are in:
// the files were read in order, so releasing the last ones first lets the allocator give the
// memory back as the body grows.
void write(char* out, const Layout& l, const std::vector<model::FileItem>& files,
           const std::function<void(size_t)>& done) {
  size_t pos = l.size;
  auto put = [&](std::string_view bytes) {
    pos -= bytes.size();
    if (!bytes.empty()) std::memcpy(out + pos, bytes.data(), bytes.size());
  };
  put(l.tail);
  for (size_t i = files.size(); i-- > 0;) {
    put(files[i].Content);
    if (done) done(i);
    put(l.fileHeads[i]);
  }
  put(l.head);
}

std::string contentType(const Layout& l) { return "multipart/form-data; boundary=" + l.boundary; }

Error outOfMemory() { return Error("failed to write file content: cannot allocate memory"); }

}  // namespace

DeployClient::DeployClient(std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)), url_(std::move(url)), httpClient_(std::make_unique<HttpClient>()) {}

DeployClient NewDeployClient(std::string apiKey, std::string url) {
  return DeployClient(std::move(apiKey), std::move(url));
}

std::string DeployURL(std::string_view baseURL, std::string_view slug) {
  return std::string(baseURL) + "/api/edge-api/v1/projects/default/functions/deploy?slug=" +
         EscapeSegment(slug);
}

Result<MultipartBody> BuildMultipartBody(std::string_view slug,
                                         const model::DeployMetadata& metadata,
                                         const std::vector<model::FileItem>& files) {
  Result<Layout> layout = plan(slug, metadata, files);
  if (!layout.ok()) return layout.error();
  const Layout& l = layout.value();
  MultipartBody body;
  try {
    body.bytes.resize(l.size);
  } catch (const std::bad_alloc&) {
    return outOfMemory();
  } catch (const std::length_error&) {
    return outOfMemory();
  }
  write(body.bytes.data(), l, files, nullptr);
  body.contentType = contentType(l);
  return body;
}

Triple DeployClient::Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                            const std::vector<model::FileItem>& files) {
  Result<MultipartBody> body = BuildMultipartBody(slug, metadata, files);
  if (!body.ok()) return Triple{{}, 0, body.error()};
  return post(body.value().bytes, body.value().contentType);
}

Triple DeployClient::Deploy(std::string_view slug, const model::DeployMetadata& metadata,
                            std::vector<model::FileItem>&& files) {
  Result<Layout> layout = plan(slug, metadata, files);
  if (!layout.ok()) return Triple{{}, 0, layout.error()};
  const Layout& l = layout.value();
  // Not a std::string: that would zero the whole buffer first and so hold every page of it
  // while the files are still in memory.
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[l.size]);
  if (buffer == nullptr) return Triple{{}, 0, outOfMemory()};
  write(buffer.get(), l, files, [&files](size_t i) { std::string().swap(files[i].Content); });
  files.clear();
  return post(std::string_view(buffer.get(), l.size), contentType(l));
}

Triple DeployClient::post(std::string_view body, const std::string& contentType) {
  HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.headers = {{"Content-Type", contentType}, {"apiKey", apiKey_}};
  request.body = body;  // sent from this buffer with its length, never copied or chunked
  return Exchange(*httpClient_, request, "failed to create request", "request failed",
                  "failed to read response");
}

}  // namespace tarrow::client
