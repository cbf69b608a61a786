#include "cmd/transfer.h"

#include <malloc.h>

#include <cstdint>
#include <sstream>
#include <utility>

#include "bundle/extract.h"
#include "bundle/unpack.h"
#include "client/deploy.h"
#include "client/url.h"
#include "cmd/debug.h"
#include "cmd/fetch_ahead.h"
#include "cmd/function_files.h"
#include "cmd/held_files.h"
#include "cmd/hints.h"
#include "cmd/indicator.h"
#include "cmd/ordered_work.h"
#include "cmd/response.h"
#include "cmd/transfer_note.h"
#include "utils/base/heap.h"
#include "utils/base/text.h"
#include "utils/term/output.h"

namespace tarrow::cmd {

namespace {

constexpr std::string_view kStepThree = "\n📤 Step 3/3: Deploying to target instance...\n";

// A function between its download and its deploy: its place in the list and its files.
struct DownloadedFunction {
  size_t index = 0;
  WaitingFiles files;
};

// What step 2 leaves for step 3 and the report; functions by their place in the list.
struct Downloads {
  std::vector<DownloadedFunction> functions;
  std::vector<size_t> failed;
};

// What step 3 leaves for the report.
struct Deploys {
  size_t succeeded = 0;
  std::vector<size_t> failed;
};

// One deploy's outcome: its lines and whether the target took the function.
struct DeployOutcome {
  std::string lines;
  bool ok = false;
  std::optional<int> status;  // the answer's, 0 when none came; nullopt when nothing was sent
  int answered = 0;           // a failed exchange's status line, 0 when none came
};

constexpr Origins kSourceOrigins{
    .url = "the flag --source-url", .key = "the flag --source-key", .peer = "the source"};
constexpr Origins kTargetOrigins{
    .url = "the flag --target-url", .key = "the flag --target-key", .peer = "the target"};

// Step 1: the slugs to transfer, or nullopt once the failure that ends the run is printed.
std::optional<SlugList> slugList(const TransferSource& source, const TransferRequest& request,
                                 utils::IO& io) {
  std::ostream& out = io.out;
  if (!request.all) {
    out << source.wording.stepOneSingle << "Function: " << request.slug << "\n";
    SlugList one;
    one.Add(request.slug);
    return one;
  }
  out << source.wording.stepOneAll;
  const utils::InstanceText shown(out);
  const client::Triple response = source.list();
  if (!response.result.ok()) {
    out << "❌ Failed to get functions list: " << shown(response.result.error().text()) << "\n";
    if (!source.url.empty()) HintAfterRequestTo(io, source.url, kSourceOrigins, response.status);
    return std::nullopt;
  }
  if (response.status != 200) {
    out << "❌ Failed to get functions list (status code: " << response.status << ")\n"
        << shown(response.body) << "\n";
    if (source.afterFailedList) source.afterFailedList(response.status, out);
    if (!source.url.empty()) HintAfterRequestTo(io, source.url, kSourceOrigins, response.status);
    return std::nullopt;
  }
  auto slugs = source.decodeSlugs(response.body);
  if (!slugs.ok()) {
    out << "❌ Failed to parse functions list: " << shown(slugs.error().text()) << "\n"
        << "Response: " << shown(response.body) << "\n";
    return std::nullopt;
  }
  if (slugs.value().empty()) {
    out << "❌ No functions found\n";
    return std::nullopt;
  }
  out << "✅ Found " << slugs.value().size() << " function(s):\n";
  for (size_t i = 0; i < slugs.value().size(); ++i) {
    out << "   - " << shown.Field(slugs.value()[i]) << "\n";
  }
  slugs.value().ShrinkToFit();
  return std::move(slugs).value();
}

// The deploy of one downloaded function; true when the target took it. status: the answer's.
bool deployOne(std::string_view slug, const std::vector<model::FileItem>& files,
               const TransferRequest& request, client::ProgressFn progress, std::ostream& out,
               std::optional<int>& status, int& answered) {
  const auto entrypoint = FindEntrypoint(files);
  if (!entrypoint) {
    out << "⚠️  index.ts file not found\n";
    return false;
  }
  model::DeployMetadata metadata;
  metadata.EntrypointPath = *entrypoint;
  // A display name only makes sense for one function; with --all each keeps its slug.
  metadata.Name = (!request.all && !request.name.empty()) ? request.name : std::string(slug);
  metadata.VerifyJWT = true;

  const client::Triple response =
      client::NewDeployClient(request.env, request.targetKey,
                              client::DeployURL(request.targetURL, slug))
          .Deploy(slug, metadata, files, std::move(progress));
  status = response.status;
  answered = response.answered;
  if (!response.result.ok()) {
    out << "⚠️  Deploy failed: " << DeployFailureText(response, "the target") << "\n";
    return false;
  }
  if (response.status != 200 && response.status != 201) {
    out << "⚠️  Deploy failed (status code: " << response.status << ")\n"
        << response.body << "\n";
    return false;
  }
  out << "✅ Deploy successful\n";
  return true;
}

// The slugs at the places given, if any, under title.
void printSlugs(std::ostream& out, std::string_view title, const SlugList& slugs,
                const std::vector<size_t>& places) {
  if (places.empty()) return;
  out << title;
  const utils::InstanceText shown(out);
  for (const size_t i : places) out << "   - " << shown.Field(slugs[i]) << "\n";
}

}  // namespace

TransferRequest RequestFromFlags(const TransferFlags& flags, const utils::Environment& env) {
  return TransferRequest{
      .slug = flags.slug,
      .all = flags.all,
      .name = flags.name,
      .targetURL = flags.targetURL,
      .targetKey = flags.targetKey,
      .aheadBytes =
          static_cast<size_t>(env.GetNumber("TARROW_AHEAD_BYTES", 1, SIZE_MAX, kDefaultAheadBytes)),
      .env = env,
  };
}

void SlugList::Add(std::string_view slug) {
  bytes_.append(slug);
  ends_.push_back(static_cast<uint32_t>(bytes_.size()));
}

void SlugList::ShrinkToFit() {
  bytes_.shrink_to_fit();
  ends_.shrink_to_fit();
}

std::vector<model::FileItem> ToFileItems(std::vector<model::DownloadedFile> files) {
  std::vector<model::FileItem> items;
  items.reserve(files.size());
  for (auto& f : files) {
    std::string name = std::move(f.Name);
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    items.push_back({std::move(name), std::move(f.Content)});
  }
  return items;
}

namespace {

size_t bytesOf(const std::vector<model::FileItem>& files) {
  size_t n = 0;
  for (const model::FileItem& f : files) n += f.Content.size();
  return n;
}

// Step 2: every download before the first deploy. The bodies are fetched and decoded ahead on
// worker threads; each is unpacked here, in order, by the built-in reader or, for a bundle it
// leaves, by the run's one Deno, started when the first such bundle needs it. The unpacked files
// wait for their deploy in memory while the budget has room for them, and in held otherwise.
Downloads downloadStep(const TransferSource& source, const TransferRequest& request,
                       const SlugList& slugs, HeldFiles& held, utils::IO& io,
                       utils::ProgressLine* progress) {
  std::ostream& out = io.out;
  const size_t total = slugs.size();
  bool denoHinted = false;  // once a run: every later bundle for Deno fails alike
  Downloads result;
  result.functions.reserve(total);
  const utils::InstanceText shown(out);
  bundle::ExtractionSession extraction(request.env);
  StepIndicator indicator(progress, total, StepIndicator::Direction::Download);
  utils::MapLargeBlocks();
  FetchAhead bodies(
      total, request.aheadBytes,
      [&](size_t i, client::ProgressFn counter, const HoldFn& hold) {
        // A listed slug that names no function in a path fails alone, before any request.
        const std::string slug(slugs[i]);
        if (const Status st = client::CheckSlug(slug); !st.ok()) {
          return FetchedBundle{std::nullopt, "⚠️  Download failed: invalid function slug " +
                                                 utils::Quote(slug) + ": " + st.error().text() +
                                                 "\n"};
        }
        return source.fetch(slug, std::move(counter), hold);
      },
      [&](size_t i) { return indicator.Counter(i); });
  for (size_t i = 0; i < total; ++i) {
    const std::string slug(slugs[i]);
    out << "\n[" << i + 1 << "/" << total << "] Downloading: " << shown.Field(slug) << "\n";
    FetchedBundle fetched = bodies.Take(i, indicator.Waiting(i, slug));
    if (!fetched.bundle) {
      out << shown(fetched.failure);
      result.failed.push_back(i);
      continue;
    }
    indicator.Unpacking(i, slug);
    std::string_view declined;
    auto files =
        bundle::Unpack(std::move(*fetched.bundle), extraction, /*last=*/i + 1 == total, &declined);
    fetched.bundle.reset();
    // The bundle's pieces were made on the fetching threads, whose heaps keep what is freed for
    // their next body: given back now, so that the run holds one body's pieces, not one per thread.
    ::malloc_trim(0);
    if (!files.ok()) {
      source.extractionFailed(files.error(), out);
      if (files.error().kind() == ErrorKind::NotInPath && !denoHinted) {
        HintForMissingDeno(io, declined);
        denoHinted = true;
      }
      result.failed.push_back(i);
      continue;
    }
    if (files.value().empty()) {
      out << "⚠️  No files found\n";
      result.failed.push_back(i);
      continue;
    }
    std::vector<model::FileItem> items = ToFileItems(std::move(files).value());
    if (!bodies.Keep(i, bytesOf(items))) {
      if (const Status aside = held.SetAside(items); !aside.ok()) {
        out << "⚠️  Download failed: " << aside.error().text() << "\n";
        result.failed.push_back(i);
        continue;
      }
    }
    const size_t count = items.size();
    result.functions.push_back({i, WaitingFiles(std::move(items))});
    out << "✅ Download successful (" << count << " file(s))\n";
  }
  return result;
}

// Step 3: one deploy at a time, in order, each started only once its headline is out, so that a
// failed standard output stops the run before the next one. The deploy runs on a worker thread
// only so that the progress line can be drawn here while it waits; it takes each function's files
// from where they waited, and they go once the deploy is done.
Deploys deployStep(const TransferRequest& request, const SlugList& slugs,
                   std::vector<DownloadedFunction>& functions, const HeldFiles& held, utils::IO& io,
                   utils::ProgressLine* progress, TransferNote& note) {
  std::ostream& out = io.out;
  bool hinted = false;  // once a run: the same cause fails every later deploy alike
  Deploys result;
  const utils::InstanceText shown(out);
  const size_t count = functions.size();
  note.StepThree(count);
  StepIndicator indicator(progress, count, StepIndicator::Direction::Upload);
  OrderedWork<DeployOutcome> deploys(count, /*threads=*/1, /*ahead=*/0, [&](size_t k) {
    std::ostringstream lines;
    DeployOutcome outcome;
    const std::vector<model::FileItem> files = functions[k].files.Take(held);
    outcome.ok = deployOne(slugs[functions[k].index], files, request, indicator.Counter(k), lines,
                           outcome.status, outcome.answered);
    outcome.lines = std::move(lines).str();
    return outcome;
  });
  for (size_t k = 0; k < count; ++k) {
    const size_t index = functions[k].index;
    const std::string slug(slugs[index]);
    out << "\n[" << k + 1 << "/" << count << "] Deploying: " << shown.Field(slug) << "\n";
    note.Deploying(slug);
    const DeployOutcome outcome = deploys.Take(k, indicator.Waiting(k, slug));
    note.Deployed(slug, outcome.ok, outcome.answered == 200 || outcome.answered == 201);
    out << shown(outcome.lines);
    if (outcome.ok) {
      ++result.succeeded;
      continue;
    }
    result.failed.push_back(index);
    if (!hinted && outcome.status) {
      hinted = HintAfterRequestTo(io, request.targetURL, kTargetOrigins, *outcome.status);
    }
  }
  return result;
}

// The closing report; the exit status.
int report(const TransferWording& words, const TransferRequest& request, const SlugList& slugs,
           const Downloads& downloads, const Deploys& deploys, std::ostream& out) {
  const size_t total = slugs.size();
  out << "\n" << std::string(50, '=') << "\n";
  out << (deploys.succeeded == total ? words.completed : words.partial);
  out << words.details << "   Total: " << total << " function(s)\n"
      << "   Successful: " << deploys.succeeded << "\n"
      << "   Failed: " << downloads.failed.size() + deploys.failed.size() << "\n";
  printSlugs(out, "\n❌ Failed to download:\n", slugs, downloads.failed);
  printSlugs(out, "\n❌ Failed to deploy:\n", slugs, deploys.failed);
  out << words.closingSource << "   Target: " << client::RedactURL(request.targetURL) << "\n";
  return downloads.failed.empty() && deploys.failed.empty() ? 0 : 1;
}

}  // namespace

int RunTransfer(const TransferSource& source, const TransferRequest& request, utils::IO& io,
                utils::ProgressLine* progress) {
  std::ostream& out = io.out;
  if (DebugWanted(request.env)) DebugTransferSettings(io.err, request);
  // What an interrupt finds done, written by the signal handler as the tool dies.
  TransferNote note(io.err);
  out << source.wording.banner << "   Target: " << client::RedactURL(request.targetURL) << "\n\n";

  const auto slugs = slugList(source, request, io);
  if (!slugs) return 1;

  out << source.wording.stepTwo;
  // Declared before what it holds, so that it goes (its folder with it) after the deploys.
  HeldFiles held(request.env);
  Downloads downloads = downloadStep(source, request, *slugs, held, io, progress);
  if (downloads.functions.empty()) {
    out << "\n❌ All functions failed to download\n";
    return 1;
  }
  out << "\n✅ Successfully downloaded " << downloads.functions.size() << "/" << slugs->size()
      << " function(s)\n";

  out << kStepThree;
  const Deploys deploys =
      deployStep(request, *slugs, downloads.functions, held, io, progress, note);
  return report(source.wording, request, *slugs, downloads, deploys, out);
}

}  // namespace tarrow::cmd
