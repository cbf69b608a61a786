#include "bundle/extract.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "bundle/script.h"
#include "bundle/script_output.h"
#include "utils/base/cleanup.h"

namespace tarrow::bundle {

namespace {

// The most output room reserved ahead, however large the bundle.
constexpr size_t kMaxOutputHint = size_t{256} << 20;
// The largest piece one length prefix announces.
constexpr size_t kMaxPiece = size_t{1} << 30;

// How a run failed, of the same kind as e (a caller tells a missing Deno apart); a Deno ended for
// making no progress says so, with its diagnostics.
Error runFailure(const Error& e, const std::string& err = "") {
  if (e.text().starts_with("no progress")) {
    return Error("failed to execute eszip parsing: Deno made " + e.text() +
                     " (TARROW_IDLE_TIMEOUT sets the limit, in seconds)\nStderr: " + err,
                 e.kind());
  }
  return Error("failed to execute eszip parsing: " + e.text() + "\nStderr: ", e.kind());
}

std::string lengthPrefix(size_t n) {
  const auto v = static_cast<uint32_t>(n);
  const char bytes[4] = {static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff),
                         static_cast<char>((v >> 16) & 0xff), static_cast<char>((v >> 24) & 0xff)};
  return std::string(bytes, 4);
}

// Deno's own diagnostics kept for one bundle; the rest is dropped, the cut marked.
constexpr size_t kMaxDiagnostics = size_t{1} << 20;
constexpr std::string_view kCutMarker = "\n[diagnostics cut at 1 MiB]\n";

// The most output kept for a bundle of this size: its sources as JSON text (at most six bytes for
// each byte of the bundle, a control character escaped) and their diagnostics, plus room for the
// diagnostics and the JSON around the files.
size_t outputCap(size_t bundle) {
  constexpr size_t kMargin = size_t{16} << 20;
  const size_t most = static_cast<size_t>(-1);
  return bundle > (most - kMargin) / 6 ? most : bundle * 6 + kMargin;
}

// The verdict on what one run printed, whether it answered or ended.
// The output is read where it lies: an answer as large as the bundle is never copied whole.
Result<std::vector<model::DownloadedFile>> judge(bool succeeded, const std::string& how,
                                                 std::string_view out, const std::string& err) {
  if (!succeeded) {
    return Error("failed to execute eszip parsing: " + how + "\nStderr: " + err);
  }
  auto files = ReadExtractionOutput(out);
  if (!files.ok()) {
    return Error("failed to parse JSON output: " + files.error().text() +
                 "\nOutput: " + std::string(out));
  }
  return files;
}

// The verdict on one answer: the script's own output for the bundle, and its diagnostics after
// whatever Deno itself printed before them (deno).
Result<std::vector<model::DownloadedFile>> judgeAnswer(const AnswerFrame& a, std::string_view out,
                                                       std::string deno) {
  deno.append(out.substr(a.headerSize + a.outSize, a.errSize));
  return judge(a.status == 0, "exit status " + std::to_string(a.status),
               out.substr(a.headerSize, a.outSize), deno);
}

// Our environment, with package.json discovery off for Deno and its colours off, so that no
// escape sequence of its own reaches our output through a failure text.
utils::Environment denoEnvironment(const utils::Environment& ours) {
  static constexpr std::string_view kSet[] = {"DENO_NO_PACKAGE_JSON=1", "NO_COLOR=1"};
  std::vector<std::string> env;
  for (const std::string& e : ours.Entries()) {
    const std::string_view entry(e);
    const bool replaced = std::any_of(std::begin(kSet), std::end(kSet), [&](std::string_view s) {
      return entry.starts_with(s.substr(0, s.find('=') + 1));
    });
    if (!replaced) env.emplace_back(entry);
  }
  for (std::string_view s : kSet) env.emplace_back(s);
  return utils::Environment(std::move(env));
}

}  // namespace

size_t DenoHeapMiB(size_t bundleBytes, const utils::Environment& env) {
  constexpr size_t kBase = 512, kMiB = size_t{1} << 20;
  size_t heap = kBase + 4 * ((bundleBytes + kMiB - 1) / kMiB);
  // TARROW_DENO_HEAP_MIB raises the limit, never lowers it (a million MiB at most).
  return std::max(heap, static_cast<size_t>(env.GetNumber("TARROW_DENO_HEAP_MIB", 0, 1000000, 0)));
}

std::vector<std::string> ExtractionCommand(const std::string& scriptPath, size_t heapMiB) {
  return {"deno",
          "run",
          "--no-config",
          "--no-lock",
          "--node-modules-dir=none",
          "--allow-env",
          "--allow-read",
          "--v8-flags=--max-old-space-size=" + std::to_string(heapMiB),
          scriptPath};
}

ExtractionSession::~ExtractionSession() { endChild(); }

void ExtractionSession::endChild() {
  if (child_.running()) {
    // Ended and waited for while still guarded, so that a signal meanwhile ends it too; released
    // before it is reaped, so that the handler never kills a process that took its id.
    ::kill(child_.pid(), SIGKILL);
    child_.AwaitExit();
  }
  utils::ReleaseChild(childGuard_);
  childGuard_ = -1;
  child_.Kill();
}

void ExtractionSession::Prepare(size_t bundleBytes) {
  const size_t heap = DenoHeapMiB(bundleBytes, env_);
  fed_ = 0;
  kept_ = {};
  keptPieces_ = nullptr;
  retried_ = false;
  if (failure_.failed()) return;
  if (child_.running() && heapMiB_ < heap) endChild();
  if (child_.running()) {
    // A Deno that printed anything since its last answer, or ended cleanly, cannot take the next
    // bundle: a fresh one does. One that died otherwise keeps it, which then fails as a run that
    // ends that way would.
    child_.Poll();
    if (child_.CollectedOut().empty() && !(child_.OutputEnded() && child_.EndedCleanly())) return;
    endChild();
  }
  start(heap);
}

void ExtractionSession::start(size_t heapMiB) {
  if (!script_) {
    auto script = std::make_unique<TempScript>();
    if (!script->UseShared(env_, kExtractionScript)) {
      if (Status st = script->Create(env_); !st.ok()) {
        failure_.Keep(st.error().Wrap("failed to create temporary script file"));
        return;
      }
      if (Status st = script->Write(kExtractionScript); !st.ok()) {
        failure_.Keep(st.error().Wrap("failed to write script content"));
        return;
      }
      script->Close();
    }
    script_ = std::move(script);
  }
  child_ = utils::ChildProcess();
  startupErr_.clear();
  answered_ = 0;
  utils::ProcessOptions options;
  options.env = denoEnvironment(env_);
  heapMiB_ = heapMiB;
  if (Status st = child_.Start(ExtractionCommand(script_->path(), heapMiB), options); !st.ok()) {
    failure_.Keep(runFailure(st.error()));
    return;
  }
  ++starts_;
  childGuard_ = utils::GuardChild(child_.pid());
  child_.LimitErr(kMaxDiagnostics, std::string(kCutMarker));
  child_.LimitIdle(utils::IdleLimit(env_));
}

void ExtractionSession::Write(std::string_view bytes) {
  // The bytes stay the caller's until Finish: a Deno that ends between bundles without a word
  // gets them again through a fresh one.
  keptWhole_ = fed_ == 0;
  kept_ = bytes;
  keptPieces_ = nullptr;
  fed_ += bytes.size();
  if (failure_.failed()) return;
  sendFramed(bytes);
}

void ExtractionSession::Write(const utils::PieceList& bundle) {
  const bool whole = fed_ == 0;
  for (const std::string& piece : bundle.pieces()) Write(piece);
  keptWhole_ = false;
  kept_ = {};
  keptPieces_ = whole ? &bundle : nullptr;
}

void ExtractionSession::sendFramed(std::string_view bytes) {
  // A failure to write is kept by the child: its Finish (in wholeRun) reports it, and an answer
  // that comes all the same stands.
  while (!bytes.empty()) {
    const std::string_view piece = bytes.substr(0, kMaxPiece);
    FailureKeptElsewhere(child_.Write(lengthPrefix(piece.size())));
    FailureKeptElsewhere(child_.Write(piece));
    bytes.remove_prefix(piece.size());
  }
}

// The diagnostics for the current bundle: Deno's start-up ones first, for every bundle this Deno
// serves (a run on each bundle alone would print them each time), then those printed meanwhile.
std::string ExtractionSession::takeDiagnostics() {
  std::string err = std::exchange(child_.CollectedErr(), {});
  if (answered_ == 0) {
    startupErr_ = err;
    return err;
  }
  return startupErr_ + err;
}

Result<std::vector<model::DownloadedFile>> ExtractionSession::Finish(
    bool last, const std::function<void()>& answered) {
  if (failure_.failed()) return failure_.Take().error();
  FailureKeptElsewhere(child_.Send(lengthPrefix(0)));  // by the child, as in sendFramed
  // After the last bundle the input ends, as it would for a run on that bundle alone.
  if (last) child_.EndInputWhenWritten();
  const size_t cap = outputCap(fed_);
  // The output holds the sources the bundle holds, as JSON text: about as large, a little more
  // where escapes are needed. Only a hint, kept modest for huge bundles.
  child_.ReserveOutput(std::min(fed_ + fed_ / 8 + 4096, kMaxOutputHint));

  std::string& out = child_.CollectedOut();
  FrameRead read;
  FailureKeptElsewhere(child_.CollectUntil([&] {
    read = ReadAnswerFrame(out, cap);
    return read.state != FrameRead::State::Partial;
  }));
  if (read.state == FrameRead::State::TooLarge) {
    // Waiting for that much, or for the process to end, could take forever: this bundle fails now.
    return tooMuchOutput(cap);
  }
  if (read.state == FrameRead::State::Complete) {
    const AnswerFrame& frame = read.frame;
    kept_ = {};
    keptPieces_ = nullptr;
    if (answered) answered();
    auto verdict = judgeAnswer(frame, out, takeDiagnostics());
    ++answered_;
    // What follows the answer, in a string of its own size: the room the answer took, as large as
    // the bundle, goes back now rather than stay for the rest of the run.
    std::string(std::string_view(out).substr(frame.size())).swap(out);
    // Whatever follows the answer unasked is the next bundle's trouble: Prepare starts afresh.
    if (frame.ending || last) endChild();
    fed_ = 0;
    kept_ = {};
    keptPieces_ = nullptr;
    return verdict;
  }
  return wholeRun(cap, last);
}

// More output than the bundle can explain, whether it came or was only announced: this Deno is
// ended and the next bundle gets a fresh one.
Result<std::vector<model::DownloadedFile>> ExtractionSession::tooMuchOutput(size_t cap) {
  std::string err = takeDiagnostics();
  endChild();
  fed_ = 0;
  kept_ = {};
  keptPieces_ = nullptr;
  return Error("failed to execute eszip parsing: more than " + std::to_string(cap) +
               " bytes of output\nStderr: " + err);
}

// The current bundle judged as a run of the script on it alone would be: the input ends, and
// whatever the process prints until it ends is its output. Used when the answer is missing or
// broken; output beyond the cap ends the process.
Result<std::vector<model::DownloadedFile>> ExtractionSession::wholeRun(size_t cap, bool last) {
  const std::string_view bundle = keptWhole_ ? kept_ : std::string_view();
  const utils::PieceList* pieces = keptPieces_;
  fed_ = 0;
  kept_ = {};
  keptPieces_ = nullptr;
  child_.LimitOut(cap);
  FailureKeptElsewhere(child_.Drain());  // the child's Finish below returns it
  if (child_.CollectedOut().size() > cap) return tooMuchOutput(cap);
  child_.AwaitExit();
  utils::ReleaseChild(childGuard_);
  childGuard_ = -1;
  const std::string startup = answered_ > 0 ? startupErr_ : "";
  const std::string errSoFar = child_.CollectedErr();  // at most 1 MiB, for a failure below
  auto run = child_.Finish();
  if (!run.ok()) return runFailure(run.error(), startup + errSoFar);
  utils::ProcessResult& result = run.value();
  if (result.Succeeded() && result.out.empty() && answered_ > 0 && !retried_ &&
      (!bundle.empty() || (pieces != nullptr && !pieces->empty()))) {
    // It ended cleanly between bundles, without a word: this bundle was never looked at, and a
    // fresh Deno gets it.
    Prepare(pieces != nullptr ? pieces->size() : bundle.size());
    retried_ = true;
    if (pieces != nullptr) {
      Write(*pieces);
    } else {
      Write(bundle);
    }
    return Finish(last);
  }
  std::string err = startup + result.err;
  const FrameRead read = ReadAnswerFrame(result.out, cap);
  if (read.state == FrameRead::State::Complete) return judgeAnswer(read.frame, result.out, err);
  return judge(result.Succeeded(), result.Describe(), result.out, err);
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle,
                                                      const utils::Environment& env) {
  ExtractionSession session(env);
  session.Prepare(bundle.size());
  session.Write(bundle);
  return session.Finish(/*last=*/true);
}

}  // namespace tarrow::bundle
