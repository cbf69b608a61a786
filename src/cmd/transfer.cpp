#include "cmd/transfer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "bundle/extract.h"
#include "client/deploy.h"
#include "client/url.h"
#include "cmd/indicator.h"
#include "utils/output.h"
#include "utils/text.h"

namespace tarrow::cmd {

namespace {

constexpr std::string_view kStepThree = "\n📤 Step 3/3: Deploying to target instance...\n";

struct DownloadedFunction {
  std::string slug;
  std::vector<model::FileItem> files;
};

// Work items 0..count-1 done by up to kInFlight threads, ahead of the caller who takes the results
// in order: item i starts only once the caller has taken item i - kInFlight, so at most kInFlight
// results exist at a time, whether still being made or waiting to be taken. An item may name an
// earlier one (after[i] < i) that must be done before it starts: two deploys of one slug never
// overlap, as they never did one after another.
template <typename T>
class OrderedWork {
 public:
  static constexpr size_t kNone = static_cast<size_t>(-1);

  OrderedWork(size_t count, std::function<T(size_t)> work, std::vector<size_t> after = {})
      : work_(std::move(work)), after_(std::move(after)), results_(count), done_(count, false) {
    after_.resize(count, kNone);
    const size_t threads = std::min(count, kInFlight);
    threads_.reserve(threads);
    for (size_t t = 0; t < threads; ++t) threads_.emplace_back([this] { loop(); });
  }
  ~OrderedWork() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // Item i's result, waiting until it is done; each item once, in order. While it waits,
  // whileWaiting (when set) is called at once and then every tenth of a second, unlocked.
  T Take(size_t i, const std::function<void()>& whileWaiting = {}) {
    std::unique_lock<std::mutex> lock(mu_);
    while (whileWaiting && !done_[i]) {
      lock.unlock();
      whileWaiting();
      lock.lock();
      changed_.wait_for(lock, utils::ProgressLine::kInterval, [&] { return bool(done_[i]); });
    }
    changed_.wait(lock, [&] { return bool(done_[i]); });
    T result = std::move(*results_[i]);
    results_[i].reset();
    taken_ = i + 1;
    lock.unlock();
    changed_.notify_all();
    return result;
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      changed_.wait(
          lock, [&] { return stop_ || (next_ < results_.size() && next_ < taken_ + kInFlight); });
      if (stop_) return;
      const size_t i = next_++;
      // The item it waits for started earlier and waits for nothing later: no cycle.
      if (const size_t first = after_[i]; first != kNone) {
        changed_.wait(lock, [&] { return stop_ || done_[first]; });
        if (stop_) return;
      }
      lock.unlock();
      T result = work_(i);
      lock.lock();
      results_[i] = std::move(result);
      done_[i] = true;
      changed_.notify_all();
    }
  }

  std::function<T(size_t)> work_;
  std::vector<size_t> after_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::optional<T>> results_;
  std::vector<bool> done_;
  size_t next_ = 0;   // the next item to start
  size_t taken_ = 0;  // items the caller has taken
  bool stop_ = false;
  std::vector<std::thread> threads_;  // last: they start once everything above is ready
};

// For each function, the one before it with the same slug (OrderedWork's kNone: none).
template <typename Fn>
std::vector<size_t> sameSlugBefore(size_t count, Fn slugOf) {
  std::vector<size_t> before(count, OrderedWork<int>::kNone);
  std::unordered_map<std::string_view, size_t> last;
  for (size_t i = 0; i < count; ++i) {
    const auto [at, fresh] = last.try_emplace(slugOf(i), i);
    if (!fresh) {
      before[i] = at->second;
      at->second = i;
    }
  }
  return before;
}

// One deploy's outcome: its lines and whether the target took the function.
struct DeployOutcome {
  std::string lines;
  bool ok = false;
};

// Step 1: the slugs to transfer, or nullopt once the failure that ends the run is printed.
std::optional<std::vector<std::string>> slugList(const TransferSource& source,
                                                 const TransferRequest& request,
                                                 std::ostream& out) {
  if (!request.all) {
    out << source.wording.stepOneSingle << "Function: " << request.slug << "\n";
    return std::vector<std::string>{request.slug};
  }
  out << source.wording.stepOneAll;
  const client::Triple response = source.list();
  if (response.error) {
    out << "❌ Failed to get functions list: " << response.error->text() << "\n";
    return std::nullopt;
  }
  if (response.status != 200) {
    out << "❌ Failed to get functions list (status code: " << response.status << ")\n"
        << utils::InstanceText(out)(response.body) << "\n";
    if (source.afterFailedList) source.afterFailedList(response.status, out);
    return std::nullopt;
  }
  auto slugs = source.decodeSlugs(response.body);
  if (!slugs.ok()) {
    out << "❌ Failed to parse functions list: " << slugs.error().text() << "\n"
        << "Response: " << utils::InstanceText(out)(response.body) << "\n";
    return std::nullopt;
  }
  if (slugs.value().empty()) {
    out << "❌ No functions found\n";
    return std::nullopt;
  }
  out << "✅ Found " << slugs.value().size() << " function(s):\n";
  const utils::InstanceText shown(out);
  for (const auto& slug : slugs.value()) out << "   - " << shown(slug) << "\n";
  return std::move(slugs).value();
}

// The deploy of one downloaded function; true when the target took it.
bool deployOne(const DownloadedFunction& fn, const TransferRequest& request,
               client::ProgressFn progress, std::ostream& out) {
  const auto entrypoint = FindEntrypoint(fn.files);
  if (!entrypoint) {
    out << "⚠️  index.ts file not found\n";
    return false;
  }
  model::DeployMetadata metadata;
  metadata.EntrypointPath = *entrypoint;
  // A display name only makes sense for one function; with --all each keeps its slug.
  metadata.Name = (!request.all && !request.name.empty()) ? request.name : fn.slug;
  metadata.VerifyJWT = true;

  const client::Triple response =
      client::NewDeployClient(request.targetKey, client::DeployURL(request.targetURL, fn.slug))
          .Deploy(fn.slug, metadata, fn.files, std::move(progress));
  if (response.error) {
    out << "⚠️  Deploy failed: " << response.error->text() << "\n";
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

void printSlugs(std::ostream& out, std::string_view title, const std::vector<std::string>& slugs) {
  if (slugs.empty()) return;
  out << title;
  const utils::InstanceText shown(out);
  for (const auto& slug : slugs) out << "   - " << shown(slug) << "\n";
}

}  // namespace

TransferRequest RequestFromFlags(const cli::Command& cmd) {
  return TransferRequest{
      .slug = cmd.GetString("slug"),
      .all = cmd.GetBool("all"),
      .name = cmd.GetString("name"),
      .targetURL = cmd.GetString("target-url"),
      .targetKey = cmd.GetString("target-key"),
  };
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

std::optional<std::string> FindEntrypoint(const std::vector<model::FileItem>& files) {
  for (const auto& f : files) {
    std::string_view path = f.Name;
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (last != "index.ts") continue;
    std::string entrypoint = f.Name;
    if (!entrypoint.empty() && entrypoint.front() == '/') entrypoint.erase(0, 1);
    return entrypoint;
  }
  return std::nullopt;
}

int RunTransfer(const TransferSource& source, const TransferRequest& request, utils::IO& io,
                utils::ProgressLine* progress) {
  std::ostream& out = io.out;
  const TransferWording& words = source.wording;
  const utils::InstanceText shown(out);
  out << words.banner << "   Target: " << client::RedactURL(request.targetURL) << "\n\n";

  auto slugs = slugList(source, request, out);
  if (!slugs) return 1;
  const size_t total = slugs->size();

  // Step 2: every download before the first deploy. The bodies are fetched ahead on worker
  // threads; each is unpacked here, in order, by the run's one Deno.
  out << words.stepTwo;
  std::vector<DownloadedFunction> downloaded;
  std::vector<std::string> failedDownloads;
  {
    bundle::ExtractionSession extraction;
    extraction.Prepare();  // Deno starts while the first bodies come
    StepIndicator indicator(progress, total, StepIndicator::Direction::Download);
    OrderedWork<FetchedBundle> bodies(total, [&](size_t i) {
      // A listed slug that names no function in a path fails alone, before any request.
      if (auto err = client::SlugError((*slugs)[i])) {
        return FetchedBundle{std::nullopt, "⚠️  Download failed: invalid function slug " +
                                               utils::Quote((*slugs)[i]) + ": " + *err + "\n"};
      }
      return source.fetch((*slugs)[i], indicator.Counter(i));
    });
    for (size_t i = 0; i < total; ++i) {
      const std::string& slug = (*slugs)[i];
      out << "\n[" << i + 1 << "/" << total << "] Downloading: " << shown(slug) << "\n";
      FetchedBundle fetched = bodies.Take(i, indicator.Waiting(i, slug));
      if (!fetched.bundle) {
        out << shown(fetched.failure);
        failedDownloads.push_back(slug);
        continue;
      }
      indicator.Unpacking(i, slug);
      extraction.Prepare();
      extraction.Write(*fetched.bundle);
      fetched.bundle.reset();
      auto files = extraction.Finish(/*last=*/i + 1 == total);
      if (!files.ok()) {
        source.extractionFailed(files.error(), out);
        failedDownloads.push_back(slug);
        continue;
      }
      if (files.value().empty()) {
        out << "⚠️  No files found\n";
        failedDownloads.push_back(slug);
        continue;
      }
      const size_t count = files.value().size();
      downloaded.push_back({slug, ToFileItems(std::move(files).value())});
      out << "✅ Download successful (" << count << " file(s))\n";
    }
  }
  if (downloaded.empty()) {
    out << "\n❌ All functions failed to download\n";
    return 1;
  }
  out << "\n✅ Successfully downloaded " << downloaded.size() << "/" << total << " function(s)\n";

  // Step 3: the deploys run ahead on worker threads; their lines come out in order.
  out << kStepThree;
  size_t succeeded = 0;
  std::vector<std::string> failedDeploys;
  StepIndicator indicator(progress, downloaded.size(), StepIndicator::Direction::Upload);
  OrderedWork<DeployOutcome> deploys(
      downloaded.size(),
      [&](size_t k) {
        std::ostringstream lines;
        DeployOutcome outcome;
        outcome.ok = deployOne(downloaded[k], request, indicator.Counter(k), lines);
        outcome.lines = std::move(lines).str();
        return outcome;
      },
      sameSlugBefore(downloaded.size(),
                     [&](size_t k) -> std::string_view { return downloaded[k].slug; }));
  for (size_t k = 0; k < downloaded.size(); ++k) {
    const DownloadedFunction& fn = downloaded[k];
    out << "\n[" << k + 1 << "/" << downloaded.size() << "] Deploying: " << shown(fn.slug) << "\n";
    const DeployOutcome outcome = deploys.Take(k, indicator.Waiting(k, fn.slug));
    out << shown(outcome.lines);
    if (outcome.ok) {
      ++succeeded;
    } else {
      failedDeploys.push_back(fn.slug);
    }
  }

  // The report.
  out << "\n" << std::string(50, '=') << "\n";
  out << (succeeded == total ? words.completed : words.partial);
  out << words.details << "   Total: " << total << " function(s)\n"
      << "   Successful: " << succeeded << "\n"
      << "   Failed: " << failedDownloads.size() + failedDeploys.size() << "\n";
  printSlugs(out, "\n❌ Failed to download:\n", failedDownloads);
  printSlugs(out, "\n❌ Failed to deploy:\n", failedDeploys);
  out << words.closingSource << "   Target: " << client::RedactURL(request.targetURL) << "\n";
  return failedDownloads.empty() && failedDeploys.empty() ? 0 : 1;
}

}  // namespace tarrow::cmd
