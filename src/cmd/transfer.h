// The pipeline that `migrate` and `sync` share: the list of slugs, the download of every
// function, the deploy of every downloaded one to the target instance, and the report. The two
// commands differ only in where the functions come from and in a few words; both are given here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "client/http.h"
#include "cmd/transfer_flags.h"
#include "model/model.h"
#include "utils/base/context.h"
#include "utils/base/io.h"
#include "utils/base/result.h"
#include "utils/decode/piece_list.h"
#include "utils/term/progress.h"

namespace tarrow::cmd {

// The lines that name the command and its source, each complete with its line feeds.
struct TransferWording {
  std::string banner;         // the first two banner lines; the target line is common
  std::string stepOneAll;     // step-1 headline when every function is transferred
  std::string stepOneSingle;  // step-1 headline for one slug
  std::string stepTwo;        // step-2 headline
  std::string completed;      // every function deployed
  std::string partial;        // some function failed
  std::string details;        // headline of the counts
  std::string closingSource;  // the source line of the report
};

// The slugs of a run, in order, one after another in one string: one allocation for them all, not
// one (or a string's worth) each. They come from a list answer of at most 64 MiB or from a flag,
// so their offsets fit in 32 bits.
class SlugList {
 public:
  void Add(std::string_view slug);
  // Gives back the room left spare as the list grew.
  void ShrinkToFit();

  size_t size() const { return ends_.size(); }
  bool empty() const { return ends_.empty(); }
  std::string_view operator[](size_t i) const {
    const uint32_t start = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(start, ends_[i] - start);
  }

 private:
  std::string bytes_;
  std::vector<uint32_t> ends_;  // where each slug ends in bytes_
};

// What the fetch of one function gives: the bundle, or the lines that report its failure.
struct FetchedBundle {
  std::optional<utils::PieceList> bundle;  // as decoded, in pieces
  std::string failure;
};

// Called by a fetch before it keeps more bytes of a body; may wait for room, and throws once the
// run no longer wants the body.
using HoldFn = std::function<void(size_t bytes)>;

// Where the functions come from.
struct TransferSource {
  TransferWording wording;
  // The source instance's URL, named in the hints after a failed list; empty for a source that
  // is not an instance.
  std::string url{};
  // The list request (with --all only): the response triple.
  std::function<client::Triple()> list;
  // Lines printed after a list status other than 200, after the body; may be empty.
  std::function<void(int status, std::ostream& out)> afterFailedList;
  // The slugs of a list body, in order; the error is the decoder's.
  std::function<Result<SlugList>(std::string_view body)> decodeSlugs;
  // One function's bundle, or the warning line(s) of its failure; progress (may be empty) hears
  // how far the body has got, and hold is told of the bytes of the bundle before they are kept.
  // Runs on worker threads, several at once: it prints nothing.
  std::function<FetchedBundle(const std::string& slug, client::ProgressFn progress,
                              const HoldFn& hold)>
      fetch;
  // The warning line(s) when a fetched bundle cannot be unpacked (error: the extraction's).
  std::function<void(const Error& error, std::ostream& out)> extractionFailed;
};

// What the user asked for, from the command's own flags.
struct TransferRequest {
  std::string slug;  // --slug, when all is false
  bool all = false;  // --all
  std::string name;  // --name, a display name for a single function only
  std::string targetURL;
  std::string targetKey;
  // The most bytes the run holds in memory (TARROW_AHEAD_BYTES): the bodies held or decoded ahead
  // of the one being unpacked and, in at most half of it, the files waiting for their deploy.
  size_t aheadBytes = 0;
  // The process's environment, for the requests and the extraction.
  utils::Environment env{};
};

// The request as the flags of either command give it, and the environment (TARROW_AHEAD_BYTES, a
// number of bytes; unset or not a positive number: 512 MiB).
TransferRequest RequestFromFlags(const TransferFlags& flags, const utils::Environment& env);

// The most bodies fetched at once.
inline constexpr size_t kInFlight = 4;

// Runs the whole transfer and returns the exit status: 0 when every function was deployed. The
// output is that of one function after another; behind it, up to kInFlight bodies are fetched and
// decoded (request.aheadBytes in all, with the files waiting for their deploy; those beyond it
// wait on disk, in a private folder that goes with the run) while one is unpacked by the run's
// one Deno. The deploys run
// one at a time, in order, each only once its headline is out: when standard output fails, no
// further deploy starts. With a progress line, the function in hand and its bytes are shown on it
// while the output waits.
int RunTransfer(const TransferSource& source, const TransferRequest& request, utils::IO& io,
                utils::ProgressLine* progress);

// Unpacked files as deployable files: one leading "/" off each name, the content as its bytes.
std::vector<model::FileItem> ToFileItems(std::vector<model::DownloadedFile> files);

}  // namespace tarrow::cmd
