#include "bundle/extract.h"

#include <algorithm>
#include <utility>

#include "bundle/output.h"
#include "bundle/script.h"

namespace tarrow::bundle {

namespace {

// The most output room reserved ahead, however large the bundle.
constexpr size_t kMaxOutputHint = size_t{256} << 20;

Error runFailure(const Error& e) {
  return Error("failed to execute eszip parsing: " + e.text() + "\nStderr: ");
}

}  // namespace

void Extraction::Start() {
  if (Status st = script_.Create(); !st.ok()) {
    failure_ = st.error().Wrap("failed to create temporary script file");
    return;
  }
  if (Status st = script_.Write(kExtractionScript); !st.ok()) {
    failure_ = st.error().Wrap("failed to write script content");
    return;
  }
  script_.Close();
  if (Status st = child_.Start({"deno", "run", "--allow-env", "--allow-read", script_.path()});
      !st.ok()) {
    failure_ = runFailure(st.error());
  }
}

void Extraction::Send(std::string piece) {
  fed_ += piece.size();
  if (!failure_) (void)child_.Send(std::move(piece));
}

void Extraction::Write(std::string_view bytes) {
  fed_ += bytes.size();
  if (!failure_) (void)child_.Write(bytes);
}

Result<std::vector<model::DownloadedFile>> Extraction::Finish() {
  if (failure_) return *failure_;
  // The output holds the sources the bundle holds, as JSON text: about as large, a little more
  // where escapes are needed. Only a hint, kept modest for huge bundles.
  child_.ReserveOutput(std::min(fed_ + fed_ / 8 + 4096, kMaxOutputHint));
  auto run = child_.Finish();
  if (!run.ok()) return runFailure(run.error());
  const utils::ProcessResult& result = run.value();
  if (!result.Succeeded()) {
    return Error("failed to execute eszip parsing: " + result.Describe() +
                 "\nStderr: " + result.err);
  }
  auto files = ReadExtractionOutput(result.out);
  if (!files.ok()) {
    return Error("failed to parse JSON output: " + files.error().text() +
                 "\nOutput: " + result.out);
  }
  return files;
}

Result<std::vector<model::DownloadedFile>> ParseESZIP(std::string_view bundle) {
  Extraction extraction;
  extraction.Start();
  extraction.Write(bundle);
  return extraction.Finish();
}

}  // namespace tarrow::bundle
