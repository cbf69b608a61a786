// List answers that cost far more decoded than sent: a few KiB of gzip that decode to millions of
// empty records. Each command ends with its whole normal output, holding one record at a time, or
// refuses an answer past the list's cap; the memory is the child's own peak.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "encode.h"
#include "sanitizer.h"

namespace tarrow::test {
namespace {

// What a run printed, kept as its size, its first and its last bytes (a list of millions of
// records prints hundreds of MiB), with its exit status and its peak resident size.
struct Measured {
  std::string head, tail;
  size_t size = 0;
  int status = -1;
  long peakKiB = 0;
};

Measured runMeasured(const std::vector<std::string>& args, const std::string& url) {
  constexpr size_t kKept = 4096;
  Measured m;
  const PeakRun run = RunForPeak(args,
                                 {"PATH=/usr/bin:/bin", "TZ=UTC", "KORVANTA_API_URL=" + url,
                                  std::string("KORVANTA_API_KEY=") + StandIn::kApiKey},
                                 [&](std::string_view got) {
                                   if (m.head.size() < kKept)
                                     m.head.append(got.substr(0, kKept - m.head.size()));
                                   m.tail.append(got);
                                   if (m.tail.size() > 2 * kKept)
                                     m.tail.erase(0, m.tail.size() - kKept);
                                   m.size += got.size();
                                 });
  m.status = run.status;
  m.peakKiB = run.peakKiB;
  return m;
}

// Under a sanitizer, its own memory hides the tool's peak.
void expectPeakBelow(const Measured& m, long mib) {
  if (!kShadowMemory) {
    EXPECT_LT(m.peakKiB, mib * 1024);
  }
}

// "[{},{},...]" of n records, gzip-compressed.
std::string emptyRecords(size_t n) {
  std::string list = "[";
  list.reserve(3 * n + 1);
  for (size_t i = 0; i < n; ++i) list += i + 1 < n ? "{}," : "{}]";
  return standin::GzipCompress(list);
}

class ListBoundsTest : public ::testing::Test {
 protected:
  void serve(const char* path, const std::string& gzip) {
    server.Override(OverrideRule{.method = "GET", .path = path, .body = gzip, .times = 0}.Header(
        "Content-Encoding", "gzip"));
  }

  StandIn server;
};

// 4 MiB decoded from a few KiB: every function printed, within a few tens of MiB.
TEST_F(ListBoundsTest, ListPrintsABombOneFunctionAtATime) {
  constexpr size_t kRecords = (size_t{4} << 20) / 3;
  const std::string gzip = emptyRecords(kRecords);
  ASSERT_LT(gzip.size(), 8192u);
  serve(kFunctionsPath, gzip);
  const Measured m = runMeasured({"list"}, server.url());
  EXPECT_EQ(m.status, 0);
  const std::string sep = "━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━━\n";
  const auto block = [&](size_t k) {
    return sep + "Function #" + std::to_string(k) + "\n" + sep +
           "  ID:             \n  Slug:           \n  Name:           \n  Status:         \n"
           "  Version:        0\n  Entrypoint:     \n  Verify JWT:     false\n"
           "  Import Map:     false\n\n";
  };
  const std::string opening =
      "📋 Fetching functions list...\n\n✅ Found " + std::to_string(kRecords) + " function(s):\n\n";
  EXPECT_EQ(m.head.substr(0, opening.size() + block(1).size()), opening + block(1));
  EXPECT_TRUE(m.tail.ends_with(block(kRecords))) << m.tail.substr(m.tail.size() - 300);
  size_t size = opening.size();
  for (size_t k = 1; k <= kRecords; ++k) size += block(k).size();
  EXPECT_EQ(m.size, size);
  expectPeakBelow(m, 64);
}

TEST_F(ListBoundsTest, SecretsListPrintsABombOneRowAtATime) {
  constexpr size_t kRecords = (size_t{4} << 20) / 3;
  serve(kSecretsPath, emptyRecords(kRecords));
  const Measured m = runMeasured({"secrets", "list"}, server.url());
  EXPECT_EQ(m.status, 0);
  const std::string opening = "Found " + std::to_string(kRecords) +
                              " secret(s):\n\n"
                              "NAME   VALUE (SHA256)   UPDATED AT\n"
                              "----   --------------   ----------\n";
  const std::string row = "       " + std::string(17, ' ') + "\n";
  EXPECT_EQ(m.head.substr(0, opening.size() + row.size()), opening + row);
  EXPECT_EQ(m.size, opening.size() + kRecords * row.size());
  expectPeakBelow(m, 64);
}

// Completion takes such an answer within its own cap, and offers nothing: no record names
// anything.
TEST_F(ListBoundsTest, CompletionOffersNothingFromABomb) {
  serve(kFunctionsPath, emptyRecords((size_t{8} << 20) / 3 - 1));
  const Measured m = runMeasured({"__completeNoDesc", "download", "-s", ""}, server.url());
  EXPECT_EQ(m.head, ":4\n");
  expectPeakBelow(m, 64);
}

// Records without a slug name no function: a transfer of a list of nothing else finds none, at
// once and within the memory of the list itself, however many records there are.
TEST_F(ListBoundsTest, TransferOfEmptyRecordsFindsNoFunction) {
  const std::string bomb = emptyRecords((size_t{64} << 20) / 3 - 1);
  serve(kFunctionsPath, bomb);
  const Measured sync =
      runMeasured({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", server.url(),
                   "--target-key", StandIn::kApiKey, "--target-url", server.url()},
                  server.url());
  EXPECT_TRUE(sync.head.ends_with(
      "📋 Step 1/3: Getting all functions list from source...\n❌ No functions found\n"))
      << sync.head;
  EXPECT_EQ(sync.status, 1);
  expectPeakBelow(sync, 256);  // the list held whole, as it grew while decoded
  serve("/v1/projects/abcdefghijklmnop/functions", bomb);
  const RunResult migrate =
      RunWithManagement(server.url(), {"migrate", "--all", "--source-ref", "abcdefghijklmnop",
                                       "--source-token", StandIn::kManagementToken, "--target-key",
                                       StandIn::kApiKey, "--target-url", server.url()});
  EXPECT_TRUE(migrate.out.ends_with("❌ No functions found\n")) << migrate.out;
  EXPECT_EQ(migrate.status, 1);
}

// Past 64 MiB decoded, a list answer is refused as it is decoded, in every command that reads
// one.
TEST_F(ListBoundsTest, AnswerPastTheCapIsRefused) {
  const std::string over = emptyRecords((size_t{64} << 20) / 3 + 1);
  serve(kFunctionsPath, over);
  serve(kSecretsPath, over);
  const std::string cause = "failed to read response: decoded body exceeds 64 MiB\n";
  const Measured list = runMeasured({"list"}, server.url());
  EXPECT_EQ(list.head, "📋 Fetching functions list...\n\n❌ Failed to fetch list: " + cause);
  EXPECT_EQ(list.status, 1);
  const Measured secrets = runMeasured({"secrets", "list"}, server.url());
  EXPECT_EQ(secrets.head, "❌ Failed to list secrets: " + cause);
  EXPECT_EQ(secrets.status, 1);
  const Measured sync =
      runMeasured({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", server.url(),
                   "--target-key", StandIn::kApiKey, "--target-url", server.url()},
                  server.url());
  EXPECT_TRUE(sync.head.ends_with("❌ Failed to get functions list: " + cause)) << sync.head;
  EXPECT_EQ(sync.status, 1);
  serve("/v1/projects/abcdefghijklmnop/functions", over);
  const RunResult migrate =
      RunWithManagement(server.url(), {"migrate", "--all", "--source-ref", "abcdefghijklmnop",
                                       "--source-token", StandIn::kManagementToken, "--target-key",
                                       StandIn::kApiKey, "--target-url", server.url()});
  EXPECT_TRUE(migrate.out.ends_with("❌ Failed to get functions list: " + cause)) << migrate.out;
  EXPECT_EQ(migrate.status, 1);
  for (const Measured* m : {&list, &secrets, &sync}) expectPeakBelow(*m, 160);
}

}  // namespace
}  // namespace tarrow::test
