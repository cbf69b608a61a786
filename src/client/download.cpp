#include "client/download.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <utility>

#include "client/eszip_script.h"
#include "utils/json.h"
#include "utils/process.h"
#include "utils/text.h"

namespace tarrow::client {

namespace {

// No bundle the reader can take comes near this: its wasm has 4 GiB of memory in all and holds
// the bundle there next to the sources it reads out of it. Stopping here turns a compression bomb
// into an error instead of an exhausted machine.
constexpr size_t kMaxDecodedSize = size_t{2} << 30;

const char kTooLarge[] = "decoded body exceeds 2 GiB";

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

// ---- Brotli ----

// "PADDING_1" -> "padding 1"
std::string brotliErrorText(BrotliDecoderErrorCode code) {
  std::string s = BrotliDecoderErrorString(code);
  for (char& c : s) {
    c = (c == '_') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

Result<std::string> decodeBrotli(std::string_view body) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return Error("brotli: cannot allocate the decoder");
  const auto* next = reinterpret_cast<const uint8_t*>(body.data());
  size_t available = body.size();
  // Decoded straight into the string's spare room, which doubles as it fills.
  std::string out;
  size_t used = 0;
  for (;;) {
    if (used == out.size()) {
      if (used >= kMaxDecodedSize) return Error(kTooLarge);
      out.resize(std::min(kMaxDecodedSize, std::max<size_t>(used * 2, body.size() * 4 + 4096)));
    }
    size_t room = out.size() - used;
    auto* dest = reinterpret_cast<uint8_t*>(out.data() + used);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available, &next, &room, &dest, nullptr);
    used = out.size() - room;
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available > 0) return Error("brotli: data after the end of the compressed stream");
        out.resize(used);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return Error("unexpected EOF");
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return Error("brotli: corrupt input (" +
                     brotliErrorText(BrotliDecoderGetErrorCode(state.get())) + ")");
    }
  }
}

// ---- gzip ----

// Reads the member header at pos (RFC 1952) and returns the position of the compressed data.
// No bytes at all is "EOF" (the body ended between members), too few "unexpected EOF".
Result<size_t> readGzipHeader(std::string_view in, size_t pos) {
  constexpr uint8_t kText = 1, kHeaderCRC = 2, kExtra = 4, kName = 8, kComment = 16;
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(in[i]); };
  if (pos >= in.size()) return Error("EOF");
  const size_t start = pos;
  if (in.size() - pos < 10) return Error("unexpected EOF");
  if (byte(pos) != 0x1f || byte(pos + 1) != 0x8b || byte(pos + 2) != 8) {
    return Error("gzip: invalid header");
  }
  const uint8_t flags = byte(pos + 3);
  if ((flags & ~(kText | kHeaderCRC | kExtra | kName | kComment)) != 0) {
    return Error("gzip: invalid header");
  }
  pos += 10;
  if (flags & kExtra) {
    if (in.size() - pos < 2) return Error("unexpected EOF");
    const size_t len = byte(pos) | static_cast<size_t>(byte(pos + 1)) << 8;
    pos += 2;
    if (in.size() - pos < len) return Error("unexpected EOF");
    pos += len;
  }
  for (uint8_t field : {kName, kComment}) {
    if (!(flags & field)) continue;
    const size_t end = in.find('\0', pos);
    if (end == std::string_view::npos) return Error("unexpected EOF");
    pos = end + 1;
  }
  if (flags & kHeaderCRC) {
    if (in.size() - pos < 2) return Error("unexpected EOF");
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(in.data() + start),
                            static_cast<uInt>(pos - start));
    const unsigned stored = byte(pos) | static_cast<unsigned>(byte(pos + 1)) << 8;
    if ((crc & 0xffff) != stored) return Error("gzip: invalid header");
    pos += 2;
  }
  return pos;
}

uint32_t readLE32(std::string_view in, size_t pos) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<uint8_t>(in[pos + static_cast<size_t>(i)]);
  return v;
}

// Inflates the deflate data of one member starting at pos, appending to out, and checks the
// trailer. Returns the position after the member.
Result<size_t> inflateMember(std::string_view in, size_t pos, std::string& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error("flate: cannot allocate the decoder");
  struct Closer {
    z_stream& z;
    ~Closer() { inflateEnd(&z); }
  } closer{zs};

  const size_t memberStart = out.size();
  uLong crc = crc32(0L, Z_NULL, 0);
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    if (out.size() >= kMaxDecodedSize) return Error(kTooLarge);
    // Input in pieces zlib's counters can hold; output into the string's spare room, grown as
    // the data comes.
    if (zs.avail_in == 0) {
      const size_t chunk = std::min<size_t>(in.size() - pos, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      zs.avail_in = static_cast<uInt>(chunk);
      pos += chunk;
    }
    const size_t used = out.size();
    const size_t room =
        std::min<size_t>({std::max<size_t>(used, 1u << 16), 1u << 30, kMaxDecodedSize - used});
    out.resize(used + room);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + used);
    zs.avail_out = static_cast<uInt>(room);
    r = inflate(&zs, Z_NO_FLUSH);
    const size_t produced = room - zs.avail_out;
    crc =
        crc32(crc, reinterpret_cast<const Bytef*>(out.data() + used), static_cast<uInt>(produced));
    out.resize(used + produced);
    switch (r) {
      case Z_OK:
      case Z_STREAM_END:
        break;
      case Z_BUF_ERROR:  // no progress possible: the input has run out
        if (zs.avail_in == 0 && pos == in.size()) return Error("unexpected EOF");
        break;
      case Z_DATA_ERROR:
        return Error(std::string("flate: corrupt input") +
                     (zs.msg != nullptr ? std::string(" (") + zs.msg + ")" : ""));
      case Z_NEED_DICT:
        return Error("flate: corrupt input (preset dictionary)");
      case Z_MEM_ERROR:
        return Error("flate: out of memory");
      default:
        return Error("flate: decoder error " + std::to_string(r));
    }
  }
  pos -= zs.avail_in;  // what inflate did not take belongs to the trailer and beyond
  if (in.size() - pos < 8) return Error("unexpected EOF");
  const uint32_t size = static_cast<uint32_t>((out.size() - memberStart) & 0xffffffffu);
  if (readLE32(in, pos) != static_cast<uint32_t>(crc) || readLE32(in, pos + 4) != size) {
    return Error("gzip: invalid checksum");
  }
  return pos + 8;
}

Result<std::string> decodeGzip(std::string_view body) {
  auto pos = readGzipHeader(body, 0);
  if (!pos.ok()) return pos.error().Wrap("failed to create gzip decompressor");
  std::string out;
  size_t at = pos.value();
  for (;;) {
    auto end = inflateMember(body, at, out);
    if (!end.ok()) return end.error().Wrap("failed to read response data");
    if (end.value() == body.size()) return out;
    auto next = readGzipHeader(body, end.value());
    if (!next.ok()) return next.error().Wrap("failed to read response data");
    at = next.value();
  }
}

// ---- Extraction output ----

// Walks the script's output: null, or an array whose elements are objects (or null, an empty
// record) with text members "name" and "content" in any case; other members are passed over.
class FileListHandler : public utils::JSONHandler {
 public:
  std::vector<model::DownloadedFile> files;

  bool null() override {
    if (skipping()) return true;
    switch (where_) {
      case Where::Top:
        where_ = Where::Done;
        return true;
      case Where::Element:
        files.emplace_back();
        return true;
      case Where::Value:
        where_ = Where::Key;
        return true;
      default:
        return Fail("unexpected null");
    }
  }
  bool boolean(bool) override { return scalar("a boolean"); }
  bool number_integer(number_integer_t) override { return scalar("a number"); }
  bool number_unsigned(number_unsigned_t) override { return scalar("a number"); }
  bool number_float(number_float_t, const string_t&) override { return scalar("a number"); }
  bool string(string_t& val) override {
    if (skipping()) return true;
    if (where_ != Where::Value) return misfit("a string");
    files.back().*field_ = std::move(val);
    where_ = Where::Key;
    return true;
  }
  bool start_object(std::size_t) override {
    if (skipping()) return enter();
    if (where_ != Where::Element) return misfit("an object");
    files.emplace_back();
    where_ = Where::Key;
    return true;
  }
  bool key(string_t& val) override {
    if (depth_ > 0) return true;
    field_ = fieldNamed(val);
    if (field_ == nullptr) {
      skipNext_ = true;
      where_ = Where::Key;
    } else {
      where_ = Where::Value;
      fieldName_ = val;
    }
    return true;
  }
  bool end_object() override {
    if (depth_ > 0) return leave();
    where_ = Where::Element;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipping()) return enter();
    if (where_ != Where::Top) return misfit("an array");
    where_ = Where::Element;
    return true;
  }
  bool end_array() override {
    if (depth_ > 0) return leave();
    where_ = Where::Done;
    return true;
  }

 private:
  enum class Where { Top, Element, Key, Value, Done };
  using Field = std::string model::DownloadedFile::*;

  static Field fieldNamed(std::string_view key) {
    const auto fold = [](std::string_view a, std::string_view b) {
      if (a.size() != b.size()) return false;
      for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
      }
      return true;
    };
    if (fold(key, "name")) return &model::DownloadedFile::Name;
    if (fold(key, "content")) return &model::DownloadedFile::Content;
    return nullptr;
  }

  bool enter() {
    ++depth_;
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }
  // True while inside, or at the start of, a member value that is passed over.
  bool skipping() {
    if (depth_ > 0) return true;
    if (skipNext_) {
      skipNext_ = false;
      return true;
    }
    return false;
  }
  bool scalar(const char* what) { return skipping() ? true : misfit(what); }
  bool misfit(const char* what) {
    switch (where_) {
      case Where::Top:
        return Fail(std::string("expected an array of files, found ") + what);
      case Where::Element:
        return Fail(std::string("expected a file object, found ") + what);
      default:
        return Fail("expected text for member \"" + fieldName_ + "\", found " + what);
    }
  }

  Where where_ = Where::Top;
  Field field_ = nullptr;
  std::string fieldName_;
  bool skipNext_ = false;
  size_t depth_ = 0;  // nesting inside a value that is passed over
};

// The output exactly as the script prints it, read in one pass: an array of objects whose members
// are "name" and "content" with text values. Anything else (other shapes, invalid UTF-8, lone
// surrogates, errors) gives nullopt and is left to the general reader, which gives the same
// result more slowly; the difference shows on bundles of many megabytes.
class FastFileList {
 public:
  explicit FastFileList(std::string_view in) : in_(in) {}

  std::optional<std::vector<model::DownloadedFile>> Read() {
    std::vector<model::DownloadedFile> files;
    if (!take('[')) return std::nullopt;
    if (!take(']')) {
      do {
        if (!take('{')) return std::nullopt;
        model::DownloadedFile& f = files.emplace_back();
        if (!take('}')) {
          do {
            std::string key;
            if (!text(key) || !take(':')) return std::nullopt;
            std::string* field = key == "name" ? &f.Name : key == "content" ? &f.Content : nullptr;
            if (field == nullptr || !text(*field)) return std::nullopt;
          } while (take(','));
          if (!take('}')) return std::nullopt;
        }
      } while (take(','));
      if (!take(']')) return std::nullopt;
    }
    skipSpace();
    if (pos_ != in_.size()) return std::nullopt;
    return files;
  }

 private:
  void skipSpace() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\n' || in_[pos_] == '\t' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& v) {
    if (in_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(in_[pos_++]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }
  // A quoted string into out (replacing what it held).
  bool text(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    for (;;) {
      size_t run = pos_;
      while (run < in_.size()) {
        const unsigned char c = static_cast<unsigned char>(in_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          size_t len = 0;
          if (utils::DecodeRune(in_, run, len) == 0xFFFD && len == 1) return false;
          run += len;
        } else {
          ++run;
        }
      }
      out.append(in_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= in_.size() || static_cast<unsigned char>(in_[pos_]) < 0x20) return false;
      if (in_[pos_++] == '"') return true;
      if (pos_ >= in_.size()) return false;
      const char e = in_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (in_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          utils::AppendRune(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view in_;
  size_t pos_ = 0;
};

// ---- The temporary script ----

// The script file for one run: made fresh, closed and removed when the run is over, whatever
// its outcome.
class TempScript {
 public:
  TempScript() = default;
  TempScript(const TempScript&) = delete;
  TempScript& operator=(const TempScript&) = delete;
  ~TempScript() {
    Close();
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  // Creates <dir>/parse-eszip-<random decimal>.ts, readable and writable by the owner only,
  // never taking over a name that exists.
  Status Create() {
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && *env != '\0') ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (dir != "/") dir += '/';
    std::mt19937 random(seed());
    for (int attempt = 0; attempt < 10000; ++attempt) {
      std::string path = dir + "parse-eszip-" + std::to_string(random()) + ".ts";
      const int fd =
          ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        fd_ = fd;
        path_ = std::move(path);
        return {};
      }
      if (errno != EEXIST) return Error("open " + dir + "parse-eszip-*.ts: " + errnoText(errno));
    }
    return Error("open " + dir + "parse-eszip-*.ts: file exists");
  }

  Status Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("write " + path_ + ": " + errnoText(errno));
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  const std::string& path() const { return path_; }

 private:
  static uint32_t seed() {
    try {
      return std::random_device()();
    } catch (const std::exception&) {
      return static_cast<uint32_t>(::getpid()) ^ static_cast<uint32_t>(std::time(nullptr));
    }
  }

  std::string path_;
  int fd_ = -1;
};

}  // namespace

DownloadClient::DownloadClient(std::string apiKey, std::string url)
    : apiKey_(std::move(apiKey)),
      url_(std::move(url)),
      httpClient_(std::make_unique<HttpClient>()) {}

DownloadClient NewDownloadClient(std::string apiKey, std::string url) {
  return DownloadClient(std::move(apiKey), std::move(url));
}

std::string DownloadURL(std::string_view baseURL, std::string_view slug) {
  return std::string(baseURL) + "/api/edge-api/v1/projects/default/functions/" +
         EscapeSegment(slug) + "/body";
}

Result<std::vector<model::DownloadedFile>> DownloadClient::Download() {
  HttpRequest request;
  request.method = "GET";
  request.url = url_;
  // Naming our own codings makes the HTTP layer hand the body over exactly as sent, so the
  // decoding below is the only one.
  request.headers = {{"apiKey", apiKey_}, {"Accept-Encoding", "br, gzip"}};
  HttpOutcome outcome = httpClient_->Do(request);
  HttpResponse& response = outcome.response;
  switch (outcome.failure) {
    case HttpFailure::Create:
      return Error(outcome.error).Wrap("failed to create download request");
    case HttpFailure::Send:
      return Error(outcome.error).Wrap("download request failed");
    case HttpFailure::Read:
      if (response.status == 200) return Error(outcome.error).Wrap("failed to read response data");
      break;  // the body of a refusal is shown as far as it came
    case HttpFailure::None:
      break;
  }
  if (response.status != 200) {
    return Error("download failed (status code: " + std::to_string(response.status) +
                 "): " + response.body);
  }
  auto bundle = DecodeBody(response.GetHeader("Content-Encoding"), std::move(response.body));
  if (!bundle.ok()) return bundle.error();
  auto files = parseEszip(bundle.value());
  if (!files.ok()) return files.error().Wrap("failed to parse eszip");
  return files;
}

Result<std::vector<model::DownloadedFile>> DownloadClient::parseEszip(
    std::string_view bundle) const {
  return ParseESZIP(bundle);
}

Result<std::string> DecodeBody(const std::optional<std::string>& contentEncoding,
                               std::string body) {
  if (contentEncoding == "br") {
    auto out = decodeBrotli(body);
    if (!out.ok()) return out.error().Wrap("failed to read response data");
    return out;
  }
  if (contentEncoding == "gzip") return decodeGzip(body);
  return body;
}

Result<std::vector<model::DownloadedFile>> DecodeDownloadedFiles(std::string_view output) {
  if (auto files = FastFileList(output).Read()) return std::move(*files);
  FileListHandler handler;
  Status st = utils::ParseJSONEvents(output, handler);
  if (!st.ok()) return st.error();
  return std::move(handler.files);
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle) {
  TempScript script;
  if (Status st = script.Create(); !st.ok()) {
    return st.error().Wrap("failed to create temporary script file");
  }
  if (Status st = script.Write(eszipParserScript); !st.ok()) {
    return st.error().Wrap("failed to write script content");
  }
  script.Close();

  auto run =
      utils::RunProcess({"deno", "run", "--allow-env", "--allow-read", script.path()}, bundle);
  if (!run.ok()) {
    return Error("failed to execute eszip parsing: " + run.error().text() + "\nStderr: ");
  }
  const utils::ProcessResult& result = run.value();
  if (!result.Succeeded()) {
    return Error("failed to execute eszip parsing: " + result.Describe() +
                 "\nStderr: " + result.err);
  }
  auto files = DecodeDownloadedFiles(result.out);
  if (!files.ok()) {
    return Error("failed to parse JSON output: " + files.error().text() +
                 "\nOutput: " + result.out);
  }
  return files;
}

}  // namespace tarrow::client
