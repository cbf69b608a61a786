#include "bundle/extract.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <utility>

#include "bundle/output.h"
#include "bundle/script.h"
#include "utils/cleanup.h"

extern char** environ;

namespace tarrow::bundle {

namespace {

// The most output room reserved ahead, however large the bundle.
constexpr size_t kMaxOutputHint = size_t{256} << 20;
// The largest piece one length prefix announces.
constexpr size_t kMaxPiece = size_t{1} << 30;

Error runFailure(const Error& e) {
  return Error("failed to execute eszip parsing: " + e.text() + "\nStderr: ");
}

std::string lengthPrefix(size_t n) {
  const auto v = static_cast<uint32_t>(n);
  const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                         static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  return std::string(bytes, 4);
}

// The script's answer to one bundle: "\0answer <status> <ending> <out> <err>\n" and the two texts.
struct Answer {
  int status = 0;
  bool ending = false;
  size_t headerSize = 0, outSize = 0, errSize = 0;

  size_t size() const { return headerSize + outSize + errSize; }
};

constexpr std::string_view kAnswerTag{"\0answer ", 8};

// The answer at the head of out, once all of it has arrived.
std::optional<Answer> completeAnswer(std::string_view out) {
  if (out.size() < kAnswerTag.size() || out.substr(0, kAnswerTag.size()) != kAnswerTag) {
    return std::nullopt;
  }
  const size_t eol = out.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  Answer a;
  uint64_t fields[4] = {};
  const char* p = out.data() + kAnswerTag.size();
  const char* end = out.data() + eol;
  for (uint64_t& field : fields) {
    while (p < end && *p == ' ') ++p;
    auto [next, ec] = std::from_chars(p, end, field);
    if (ec != std::errc()) return std::nullopt;
    p = next;
  }
  a.status = static_cast<int>(fields[0]);
  a.ending = fields[1] != 0;
  a.headerSize = eol + 1;
  a.outSize = fields[2];
  a.errSize = fields[3];
  if (out.size() < a.size()) return std::nullopt;
  return a;
}

// The verdict on what one run printed, whether it answered or ended.
Result<std::vector<model::DownloadedFile>> judge(bool succeeded, const std::string& how,
                                                 const std::string& out, const std::string& err) {
  if (!succeeded) {
    return Error("failed to execute eszip parsing: " + how + "\nStderr: " + err);
  }
  auto files = ReadExtractionOutput(out);
  if (!files.ok()) {
    return Error("failed to parse JSON output: " + files.error().text() + "\nOutput: " + out);
  }
  return files;
}

// The verdict on one answer: the script's own output for the bundle, and its diagnostics after
// whatever Deno itself printed before them (deno).
Result<std::vector<model::DownloadedFile>> judgeAnswer(const Answer& a, std::string_view out,
                                                       std::string deno) {
  deno.append(out.substr(a.headerSize + a.outSize, a.errSize));
  return judge(a.status == 0, "exit status " + std::to_string(a.status),
               std::string(out.substr(a.headerSize, a.outSize)), deno);
}

// Our environment, with package.json discovery off for Deno.
std::vector<std::string> denoEnvironment() {
  static constexpr std::string_view kOff = "DENO_NO_PACKAGE_JSON=";
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kOff.data(), kOff.size()) != 0) env.emplace_back(*e);
  }
  env.emplace_back(std::string(kOff) + "1");
  return env;
}

}  // namespace

std::vector<std::string> ExtractionCommand(const std::string& scriptPath) {
  return {"deno",        "run",          "--no-config", "--no-lock", "--node-modules-dir=none",
          "--allow-env", "--allow-read", scriptPath};
}

ExtractionSession::~ExtractionSession() {
  utils::ReleaseChild(childGuard_);
  child_.Kill();
}

void ExtractionSession::endChild() {
  utils::ReleaseChild(childGuard_);
  childGuard_ = -1;
  child_.Kill();
}

void ExtractionSession::Prepare() {
  fed_ = 0;
  if (failure_ || child_.running()) return;
  if (!script_) {
    auto script = std::make_unique<TempScript>();
    if (Status st = script->Create(); !st.ok()) {
      failure_ = st.error().Wrap("failed to create temporary script file");
      return;
    }
    if (Status st = script->Write(kExtractionScript); !st.ok()) {
      failure_ = st.error().Wrap("failed to write script content");
      return;
    }
    script->Close();
    script_ = std::move(script);
  }
  child_ = utils::ChildProcess();
  utils::ProcessOptions options;
  options.env = denoEnvironment();
  if (Status st = child_.Start(ExtractionCommand(script_->path()), options); !st.ok()) {
    failure_ = runFailure(st.error());
    return;
  }
  ++starts_;
  childGuard_ = utils::GuardChild(child_.pid());
}

void ExtractionSession::Send(std::string piece) {
  fed_ += piece.size();
  if (failure_ || piece.empty()) return;
  if (piece.size() > kMaxPiece) {
    Write(piece);
    return;
  }
  (void)child_.Send(lengthPrefix(piece.size()));
  (void)child_.Send(std::move(piece));
}

void ExtractionSession::Write(std::string_view bytes) {
  fed_ += bytes.size();
  if (failure_) return;
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    (void)child_.Write(lengthPrefix(piece.size()));
    (void)child_.Write(piece);
    bytes.remove_prefix(piece.size());
  }
}

Result<std::vector<model::DownloadedFile>> ExtractionSession::Finish(bool last) {
  if (failure_) {
    Error e = std::move(*failure_);
    failure_.reset();
    return e;
  }
  (void)child_.Send(lengthPrefix(0));
  // The output holds the sources the bundle holds, as JSON text: about as large, a little more
  // where escapes are needed. Only a hint, kept modest for huge bundles.
  child_.ReserveOutput(std::min(fed_ + fed_ / 8 + 4096, kMaxOutputHint));
  fed_ = 0;

  std::optional<Answer> answer;
  if (!last) {
    std::string& out = child_.collectedOut();
    (void)child_.CollectUntil([&] { return (answer = completeAnswer(out)).has_value(); });
  }
  if (answer) {
    std::string& out = child_.collectedOut();
    // What Deno itself printed meanwhile (its own warnings) comes before the script's lines.
    auto verdict = judgeAnswer(*answer, out, std::exchange(child_.collectedErr(), {}));
    out.erase(0, answer->size());
    if (answer->ending) endChild();
    return verdict;
  }

  // The last bundle, or a Deno that ended without answering: the whole run is judged, as a run on
  // this bundle alone would be.
  utils::ReleaseChild(childGuard_);
  childGuard_ = -1;
  auto run = child_.Finish();
  if (!run.ok()) return runFailure(run.error());
  utils::ProcessResult& result = run.value();
  answer = completeAnswer(result.out);
  if (answer) return judgeAnswer(*answer, result.out, std::move(result.err));
  return judge(result.Succeeded(), result.Describe(), result.out, result.err);
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle) {
  Extraction extraction;
  extraction.Start();
  extraction.Write(bundle);
  return extraction.Finish();
}

}  // namespace tarrow::bundle
