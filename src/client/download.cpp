#include "client/download.h"

#include <brotli/decode.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <random>
#include <utility>

#include "client/eszip_script.h"
#include "utils/json.h"
#include "utils/process.h"
#include "utils/sys.h"
#include "utils/text.h"

namespace tarrow::client {

namespace {

// No bundle the reader can take comes near this: its wasm has 4 GiB of memory in all and holds
// the bundle there next to the sources it reads out of it. Stopping here turns a compression bomb
// into an error instead of an exhausted machine.
constexpr size_t kMaxDecodedSize = size_t{2} << 30;

const char kTooLarge[] = "decoded body exceeds 2 GiB";

constexpr size_t kMaxOutputHint = size_t{256} << 20;

// Decoded bytes go out in pieces of this size as they are produced, so that the extraction can
// take the first ones while the rest is still being decoded.
constexpr size_t kPieceSize = size_t{1} << 20;

using PieceSink = std::function<void(std::string&&)>;

// Collects decoded bytes into pieces, handing each to the sink once it is full (and the last one
// on Flush), and refuses to grow past kMaxDecodedSize.
class PieceWriter {
 public:
  explicit PieceWriter(const PieceSink& sink) : sink_(sink) {}

  // Free space at the end of the current piece, at least one byte; fails once the limit is
  // reached.
  Result<std::pair<char*, size_t>> Room() {
    if (used_ == piece_.size()) {
      Flush();
      if (total_ >= kMaxDecodedSize) return Error(kTooLarge);
      piece_.resize(std::min(kPieceSize, kMaxDecodedSize - total_));
    }
    return std::pair{piece_.data() + used_, piece_.size() - used_};
  }
  // n bytes were written at the start of the room Room gave.
  void Commit(size_t n) {
    used_ += n;
    total_ += n;
  }
  void Flush() {
    if (used_ > 0) {
      piece_.resize(used_);
      sink_(std::move(piece_));
    }
    piece_.clear();
    used_ = 0;
  }

 private:
  const PieceSink& sink_;
  std::string piece_;
  size_t used_ = 0;   // bytes of piece_ holding output
  size_t total_ = 0;  // bytes produced in all
};

// ---- Brotli ----

// "PADDING_1" -> "padding 1"
std::string brotliErrorText(BrotliDecoderErrorCode code) {
  std::string s = BrotliDecoderErrorString(code);
  for (char& c : s) {
    c = (c == '_') ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return s;
}

Status decodeBrotli(std::string_view body, const PieceSink& sink) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return Error("brotli: cannot allocate the decoder");
  const auto* next = reinterpret_cast<const uint8_t*>(body.data());
  size_t available = body.size();
  PieceWriter out(sink);
  for (;;) {
    auto room = out.Room();
    if (!room.ok()) return room.error();
    auto [at, size] = room.value();
    size_t left = size;
    auto* dest = reinterpret_cast<uint8_t*>(at);
    const BrotliDecoderResult r =
        BrotliDecoderDecompressStream(state.get(), &available, &next, &left, &dest, nullptr);
    out.Commit(size - left);
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available > 0) return Error("brotli: data after the end of the compressed stream");
        out.Flush();
        return {};
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        if (left > 0) out.Flush();  // never stall on a piece the decoder will not fill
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

// Inflates the deflate data of one member starting at pos into out, and checks the trailer.
// Returns the position after the member.
Result<size_t> inflateMember(std::string_view in, size_t pos, PieceWriter& out) {
  z_stream zs{};
  if (inflateInit2(&zs, -MAX_WBITS) != Z_OK) return Error("flate: cannot allocate the decoder");
  struct Closer {
    z_stream& z;
    ~Closer() { inflateEnd(&z); }
  } closer{zs};

  uint64_t memberSize = 0;
  uLong crc = crc32(0L, Z_NULL, 0);
  int r = Z_OK;
  while (r != Z_STREAM_END) {
    auto room = out.Room();
    if (!room.ok()) return room.error();
    // Input in pieces zlib's counters can hold.
    if (zs.avail_in == 0) {
      const size_t chunk = std::min<size_t>(in.size() - pos, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + pos));
      zs.avail_in = static_cast<uInt>(chunk);
      pos += chunk;
    }
    auto [at, size] = room.value();
    zs.next_out = reinterpret_cast<Bytef*>(at);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(size, 1u << 30));
    const uInt offered = zs.avail_out;
    r = inflate(&zs, Z_NO_FLUSH);
    const uInt produced = offered - zs.avail_out;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(at), produced);
    out.Commit(produced);
    memberSize += produced;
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
  const uint32_t size = static_cast<uint32_t>(memberSize & 0xffffffffu);
  if (readLE32(in, pos) != static_cast<uint32_t>(crc) || readLE32(in, pos + 4) != size) {
    return Error("gzip: invalid checksum");
  }
  return pos + 8;
}

Status decodeGzip(std::string_view body, const PieceSink& sink) {
  auto pos = readGzipHeader(body, 0);
  if (!pos.ok()) return pos.error().Wrap("failed to create gzip decompressor");
  PieceWriter out(sink);
  size_t at = pos.value();
  for (;;) {
    auto end = inflateMember(body, at, out);
    if (!end.ok()) return end.error().Wrap("failed to read response data");
    if (end.value() == body.size()) {
      out.Flush();
      return {};
    }
    auto next = readGzipHeader(body, end.value());
    if (!next.ok()) return next.error().Wrap("failed to read response data");
    at = next.value();
  }
}

// Undoes the transfer coding (see DecodeBody), handing the bytes to sink in order as they come.
Status decodeBodyInto(const std::optional<std::string>& contentEncoding, std::string body,
                      const PieceSink& sink) {
  if (contentEncoding == "br") {
    Status st = decodeBrotli(body, sink);
    if (!st.ok()) return st.error().Wrap("failed to read response data");
    return {};
  }
  if (contentEncoding == "gzip") return decodeGzip(body, sink);
  if (!body.empty()) sink(std::move(body));
  return {};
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
      if (errno != EEXIST)
        return Error("open " + dir + "parse-eszip-*.ts: " + utils::ErrnoText(errno));
    }
    return Error("open " + dir + "parse-eszip-*.ts: file exists");
  }

  Status Write(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Error("write " + path_ + ": " + utils::ErrnoText(errno));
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

// ---- Memory ----

// A download goes through tens of megabytes of fresh memory (the body, the decoded pieces, the
// extraction's output, the files read back from it), and on some virtual machines a page fault
// costs far more than the copying itself. So the heap is grown once, ahead, and backed by huge
// pages where the system allows (one fault per 2 MiB instead of one per 4 KiB), and memory freed
// along the way (the decoded pieces, once Deno has them) stays with us for what comes next
// instead of going back to the system to be faulted in again. Only speed depends on any of it.
void prepareHeap() {
  constexpr size_t kHugePage = size_t{2} << 20;
  constexpr size_t kAhead = size_t{60} << 20;
  ::mallopt(M_MMAP_THRESHOLD, 64 << 20);  // below this, blocks come from the heap
  ::mallopt(M_TRIM_THRESHOLD, 512 << 20);
  void* block = std::malloc(kAhead);
  if (block == nullptr) return;
  const auto start = reinterpret_cast<uintptr_t>(block);
  const uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end = (start + kAhead) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  std::free(block);  // back to the heap's free space, not to the system
}

// ---- The extraction run ----

// One run of the extraction script, started before its input is known so that Deno's start-up
// overlaps the download and the decoding: the bundle is fed in pieces as they come, the output
// read at the end. A failure to start is kept until Finish, so that the caller's own failures,
// found meanwhile, are reported first. Whatever the way out, the child does not outlive the run
// and the script file is removed.
class Extraction {
 public:
  void Start() {
    if (Status st = script_.Create(); !st.ok()) {
      failure_ = st.error().Wrap("failed to create temporary script file");
      return;
    }
    if (Status st = script_.Write(eszipParserScript); !st.ok()) {
      failure_ = st.error().Wrap("failed to write script content");
      return;
    }
    script_.Close();
    if (Status st = child_.Start({"deno", "run", "--allow-env", "--allow-read", script_.path()});
        !st.ok()) {
      failure_ = runFailure(st.error());
    }
  }

  // Hands a piece of the bundle over without waiting for Deno to read it. A failure to pass it on
  // is kept by the child and reported by Finish.
  void Send(std::string piece) {
    fed_ += piece.size();
    if (!failure_) (void)child_.Send(std::move(piece));
  }
  // Passes bytes the caller keeps, waiting until Deno has taken them.
  void Write(std::string_view bytes) {
    fed_ += bytes.size();
    if (!failure_) (void)child_.Write(bytes);
  }

  // Ends the input, waits for the script and reads what it printed.
  Result<std::vector<model::DownloadedFile>> Finish() {
    if (failure_) return *failure_;
    // The output holds the sources the bundle holds, as JSON text: about as large, a little
    // more where escapes are needed. Only a hint, kept modest for huge bundles.
    child_.ReserveOutput(std::min(fed_ + fed_ / 8 + 4096, kMaxOutputHint));
    auto run = child_.Finish();
    if (!run.ok()) return runFailure(run.error());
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

 private:
  static Error runFailure(const Error& e) {
    return Error("failed to execute eszip parsing: " + e.text() + "\nStderr: ");
  }

  TempScript script_;
  utils::ChildProcess child_;  // after script_: the child is gone before the file is removed
  std::optional<Error> failure_;
  size_t fed_ = 0;  // bundle bytes handed over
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
  // Deno takes longer to start than the transfer and the decoding take together, so it starts
  // first; their failures still come before any of its own.
  Extraction extraction;
  extraction.Start();
  prepareHeap();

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
  const PieceSink toExtraction = [&extraction](std::string&& piece) {
    extraction.Send(std::move(piece));
  };
  Status decoded = decodeBodyInto(response.GetHeader("Content-Encoding"), std::move(response.body),
                                  toExtraction);
  if (!decoded.ok()) return decoded.error();
  auto files = extraction.Finish();
  if (!files.ok()) return files.error().Wrap("failed to parse eszip");
  return files;
}

Result<std::vector<model::DownloadedFile>> DownloadClient::parseEszip(
    std::string_view bundle) const {
  return ParseESZIP(bundle);
}

Result<std::string> DecodeBody(const std::optional<std::string>& contentEncoding,
                               std::string body) {
  std::string out;
  const PieceSink append = [&out](std::string&& piece) {
    if (out.empty()) {
      out = std::move(piece);
    } else {
      out += piece;
    }
  };
  Status st = decodeBodyInto(contentEncoding, std::move(body), append);
  if (!st.ok()) return st.error();
  return out;
}

Result<std::vector<model::DownloadedFile>> DecodeDownloadedFiles(std::string_view output) {
  if (auto files = FastFileList(output).Read()) return std::move(*files);
  FileListHandler handler;
  Status st = utils::ParseJSONEvents(output, handler);
  if (!st.ok()) return st.error();
  return std::move(handler.files);
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle) {
  Extraction extraction;
  extraction.Start();
  extraction.Write(bundle);
  return extraction.Finish();
}

}  // namespace tarrow::client
