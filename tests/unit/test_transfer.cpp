// The pieces of the transfer: the ordered work of its worker threads and the bound on the bodies
// they hold, unpacked files made deployable and packed while they wait for their deploy, the
// entrypoint rule, and the slug list of a cloud project.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/cancel.h"
#include "client/download.h"
#include "client/http.h"
#include "client/management.h"
#include "cmd/fetch_ahead.h"
#include "cmd/function_files.h"
#include "cmd/held_files.h"
#include "cmd/ordered_work.h"
#include "cmd/transfer.h"
#include "unit/local_server.h"

namespace tarrow {
namespace {

using namespace std::chrono_literals;
using cmd::OrderedWork;

// Results come in order whatever order the threads finish in, and no more than `ahead` items run
// beyond the one taken; with ahead 0 an item starts only when it is asked for.
TEST(OrderedWork, ResultsInOrderAndNoFurtherAheadThanAllowed) {
  for (const size_t ahead : {size_t{0}, size_t{1}, size_t{3}}) {
    SCOPED_TRACE(ahead);
    std::atomic<size_t> started{0};
    OrderedWork<size_t> work(10, 4, ahead, [&](size_t i) {
      started.fetch_add(1);
      std::this_thread::sleep_for(std::chrono::milliseconds((10 - i) % 4));
      return i * i;
    });
    for (int waited = 0; started.load() < ahead && waited < 5000; ++waited) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(started.load(), ahead);
    for (size_t i = 0; i < 10; ++i) {
      EXPECT_EQ(work.Take(i), i * i);
      EXPECT_LE(started.load(), i + 1 + ahead);
    }
  }
}

// An exception that leaves an item comes out of Take for that item, in the caller's thread; the
// others are untouched.
TEST(OrderedWork, AnItemThatThrowsThrowsAtTake) {
  OrderedWork<std::string> work(4, 2, 2, [](size_t i) -> std::string {
    if (i == 1) throw std::bad_alloc();
    if (i == 2) throw std::runtime_error("two");
    return "item " + std::to_string(i);
  });
  EXPECT_EQ(work.Take(0), "item 0");
  EXPECT_THROW(work.Take(1), std::bad_alloc);
  try {
    work.Take(2);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "two");
  }
  EXPECT_EQ(work.Take(3), "item 3");
}

// A caller that leaves early (by an exception of its own) does not wait for the items still
// running: items that watch the flag end at once, and a transfer to a server that never answers
// is ended by its progress callback.
TEST(OrderedWork, DestroyedWhileItemsAreBlocked) {
  // A socket that takes connections into its backlog and never answers them.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x";

  std::atomic<int> running{0};
  std::optional<client::HttpOutcome> outcome;
  const auto start = std::chrono::steady_clock::now();
  {
    std::atomic<const std::atomic<bool>*> flag{nullptr};
    OrderedWork<int> work(4, 4, 4, [&](size_t i) {
      running.fetch_add(1);
      if (i == 0) {
        client::HttpClient http{utils::Environment()};
        client::HttpRequest request;
        request.method = "GET";
        request.url = url;
        outcome = http.Do(request);
        return 0;
      }
      for (;;) {
        const std::atomic<bool>* cancelled = flag.load();
        if (cancelled != nullptr && cancelled->load()) return 1;
        std::this_thread::sleep_for(1ms);
      }
    });
    flag.store(&work.cancelled());
    while (running.load() < 4) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->failure(), ErrorKind::HttpSend);
  ::close(listener);
}

// The bodies held ahead stay within the budget, the one the caller takes next aside: eight bodies
// of 100 bytes, decoded in pieces of 10, a budget of 250 bytes, and a caller slower than the
// fetches. Without the budget, four bodies ahead and the one in hand would hold 500.
TEST(FetchAhead, BodiesHeldAheadStayWithinTheirBudget) {
  constexpr size_t kBody = 100, kBudget = 250;
  cmd::FetchAhead ahead(8, kBudget, [](size_t i, client::ProgressFn, const cmd::HoldFn& hold) {
    utils::PieceList body;
    for (int piece = 0; piece < 10; ++piece) {
      hold(kBody / 10);
      body.Append(std::string(kBody / 10, static_cast<char>('a' + i)));
    }
    return cmd::FetchedBundle{std::move(body), ""};
  });
  for (size_t i = 0; i < 8; ++i) {
    std::this_thread::sleep_for(20ms);
    const cmd::FetchedBundle got = ahead.Take(i);
    ASSERT_TRUE(got.bundle);
    std::string bytes;
    got.bundle->AppendTo(bytes, 0, got.bundle->size());
    EXPECT_EQ(bytes, std::string(kBody, static_cast<char>('a' + i)));
    EXPECT_LE(ahead.budget().held(), kBudget + kBody);
  }
  EXPECT_LE(ahead.budget().peak(), kBudget + kBody);
}

// A body larger than the whole budget still comes, once it is the one the caller takes next; and
// a fetch that waits for room when the caller leaves is let go.
TEST(FetchAhead, OneBodyMayExceedTheBudgetAndWaitersAreLetGo) {
  {
    cmd::FetchAhead ahead(3, 10, [](size_t, client::ProgressFn, const cmd::HoldFn& hold) {
      hold(1000);
      return cmd::FetchedBundle{utils::PieceList(std::string(1000, 'x')), ""};
    });
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(ahead.Take(i).bundle->size(), 1000u);
  }
  std::atomic<int> abandoned{0};
  {
    cmd::FetchAhead ahead(4, 10, [&](size_t, client::ProgressFn, const cmd::HoldFn& hold) {
      try {
        hold(1000);
      } catch (const cmd::Abandoned&) {
        abandoned.fetch_add(1);
        throw;
      }
      return cmd::FetchedBundle{utils::PieceList(std::string(1000, 'x')), ""};
    });
    EXPECT_EQ(ahead.Take(0).bundle->size(), 1000u);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GE(abandoned.load(), 1);
}

// Raw bodies count as they arrive: with a budget of 1 MiB and the caller not yet taking the first
// of four plain bodies of 8 MiB, the three behind it stop arriving near the budget instead of
// arriving whole and only then waiting to be counted.
TEST(FetchAhead, RawBodiesCountAsTheyArrive) {
  constexpr size_t kBody = size_t{8} << 20, kBudget = size_t{1} << 20;
  test::LocalServer server;
  server.server().Get(R"(/b/\d+)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kBody, 'x'), "application/octet-stream");
  });
  server.Start();
  std::vector<std::atomic<uint64_t>> received(4);
  cmd::FetchAhead ahead(
      4, kBudget,
      [&](size_t i, client::ProgressFn progress, const cmd::HoldFn& hold) {
        auto bundle = client::NewDownloadClient(utils::Environment(), "k",
                                                server.url("/b/" + std::to_string(i)))
                          .FetchBundle(std::move(progress), hold);
        return cmd::FetchedBundle{std::move(bundle).value(), ""};
      },
      [&](size_t i) -> client::ProgressFn {
        return [&, i](const client::TransferProgress& p) { received[i].store(p.received); };
      });
  std::this_thread::sleep_for(500ms);
  uint64_t behind = 0;
  for (size_t i = 1; i < 4; ++i) behind += received[i].load();
  EXPECT_LE(behind, kBudget + (size_t{1} << 20)) << "what curl and the sockets hold aside";
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(ahead.Take(i).bundle->size(), kBody);
  EXPECT_LE(ahead.budget().peak(), kBudget + kBody);
}

// Files kept for their deploy share the budget with the bodies ahead: they take at most half of
// it and are never given back, and only the room left beside the bodies held now. They take the
// place of the body they were made from, which is counted once: not beside them.
TEST(BodyBudget, KeptBytesTakeAtMostHalfOfWhatIsFreeAndStay) {
  cmd::BodyBudget budget(100);
  EXPECT_TRUE(budget.Keep(0, 30));
  EXPECT_FALSE(budget.Keep(0, 21));  // beyond half the budget: nothing kept
  EXPECT_EQ(budget.held(), 30u);
  budget.Advance(1);
  budget.Hold(1, 10);                // the front
  budget.Hold(2, 60);                // a body ahead
  EXPECT_FALSE(budget.Keep(1, 15));  // within half, but no room beside the body ahead
  EXPECT_EQ(budget.held(), 100u);    // the body's bytes still count for its files
  budget.Advance(2);
  EXPECT_EQ(budget.held(), 90u);    // the body went; the kept files stay
  EXPECT_TRUE(budget.Keep(2, 20));  // in place of its body of 60, not beside it
  EXPECT_EQ(budget.held(), 50u);
  EXPECT_EQ(budget.peak(), 100u);
}

// A function's waiting files come back as they went in, in order: contents within the block's
// share, a content beyond it (kept whole, not copied), empty names and contents, and stretches of
// the held file among them.
TEST(WaitingFiles, FilesComeBackAsTheyWentIn) {
  char folder[] = "/tmp/tarrow-waiting-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const utils::Environment env({std::string("TMPDIR=") + folder});
  {
    cmd::HeldFiles held(env);
    std::vector<model::FileItem> aside = {{"held.ts", "on disk"}, {"held2.ts", ""}};
    ASSERT_TRUE(held.SetAside(aside).ok());
    const std::string large(cmd::WaitingFiles::kPackedContents, 'x');
    const std::vector<model::FileItem> want = {{"index.ts", "a"},   aside[0],          {"", ""},
                                               {"large.ts", large}, {"after.ts", "b"}, aside[1]};
    std::vector<model::FileItem> given = want;
    const char* largeBytes = given[3].Content.data();
    cmd::WaitingFiles waiting(std::move(given));
    EXPECT_EQ(waiting.count(), want.size());
    const std::vector<model::FileItem> got = waiting.Take(held);
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) {
      SCOPED_TRACE(k);
      EXPECT_EQ(got[k].Name, want[k].Name);
      EXPECT_EQ(got[k].Content, want[k].Content);
      ASSERT_EQ(got[k].Disk.has_value(), want[k].Disk.has_value());
      if (want[k].Disk) {
        EXPECT_EQ(got[k].Disk->path, want[k].Disk->path);
        EXPECT_EQ(got[k].Disk->offset, want[k].Disk->offset);
        EXPECT_EQ(got[k].Disk->size, want[k].Disk->size);
        EXPECT_EQ(got[k].Disk->inode, want[k].Disk->inode);
      }
    }
    EXPECT_EQ(got[3].Content.data(), largeBytes);  // moved, not copied
    EXPECT_EQ(waiting.count(), 0u);                // taken once
    EXPECT_TRUE(waiting.Take(held).empty());
    EXPECT_TRUE(cmd::WaitingFiles(std::vector<model::FileItem>{}).Take(held).empty());
  }
  EXPECT_EQ(::rmdir(folder), 0);
}

TEST(RequestFromFlags, AheadBytesFromTheEnvironment) {
  const cmd::TransferFlags flags;
  const struct {
    const char* value;
    size_t want;
  } cases[] = {{"1", 1},
               {"1048576", size_t{1} << 20},
               {"0", cmd::kDefaultAheadBytes},
               {"+5", cmd::kDefaultAheadBytes},
               {"5 MiB", cmd::kDefaultAheadBytes}};
  for (const auto& c : cases) {
    EXPECT_EQ(cmd::RequestFromFlags(
                  flags, utils::Environment({std::string("TARROW_AHEAD_BYTES=") + c.value}))
                  .aheadBytes,
              c.want)
        << c.value;
  }
  EXPECT_EQ(cmd::RequestFromFlags(flags, utils::Environment()).aheadBytes, cmd::kDefaultAheadBytes);
}

TEST(ToFileItems, OneLeadingSlashOffAndNothingElse) {
  const auto items = cmd::ToFileItems({{"/src/index.ts", "a"},
                                       {"//twice.ts", "b"},
                                       {"plain.ts", "c"},
                                       {"/../up.ts", "d"},
                                       {"./dot.ts", "e"},
                                       {"", ""}});
  std::vector<std::string> names;
  for (const auto& f : items) names.push_back(f.Name);
  EXPECT_EQ(names, (std::vector<std::string>{"src/index.ts", "/twice.ts", "plain.ts", "../up.ts",
                                             "./dot.ts", ""}));
  EXPECT_EQ(items[0].Content, "a");
  EXPECT_EQ(items[3].Content, "d");
}

TEST(FindEntrypoint, FirstIndexTsByLastPathElement) {
  struct Case {
    std::vector<std::string> names;  // as FileItem names, after ToFileItems
    std::optional<std::string> want;
  } cases[] = {
      {{"index.ts"}, "index.ts"},
      {{"util.ts", "src/index.ts"}, "src/index.ts"},
      {{"a/index.ts", "b/index.ts", "index.ts"}, "a/index.ts"},
      // A name that kept one "/" of two loses it here.
      {{"/abs/index.ts"}, "abs/index.ts"},
      {{"src/index.ts/"}, "src/index.ts/"},
      {{"Index.ts", "index.tsx", "index.js", "myindex.ts", "index.ts.bak"}, std::nullopt},
      {{"index.ts/x"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<model::FileItem> files;
    for (const auto& n : c.names) files.push_back({n, ""});
    EXPECT_EQ(cmd::FindEntrypoint(files), c.want) << ::testing::PrintToString(c.names);
  }
}

TEST(DecodeProjectSlugs, OnlyTheSlugIsRead) {
  const auto r = client::DecodeProjectSlugs(R"([
    {"slug":"a","id":1,"version":"x","nested":{"slug":5,"deep":[{"slug":[]}]},"arr":[1,[2]]},
    {"Slug":"b"},{"SLUG":"c","slug":"d"},{},null,{"slug":null},{"slug":"../x"}])");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r.value(), (std::vector<std::string>{"a", "b", "d", "../x"}));

  for (const char* empty : {"[]", "null", " \n[ ]\t", R"([{}, null, {"slug": ""}])"}) {
    const auto e = client::DecodeProjectSlugs(empty);
    ASSERT_TRUE(e.ok()) << empty << ": " << e.error().text();
    EXPECT_TRUE(e.value().empty()) << empty;
  }
}

TEST(DecodeProjectSlugs, WhatFailsTheWholeList) {
  struct Case {
    const char* body;
    const char* error;  // nullptr: any text
  } cases[] = {
      {R"([{"slug":"a"},{"slug":1}])",
       "cannot decode number into field \"slug\" of type string (function #2)"},
      {R"([{"slug":true}])", "cannot decode bool into field \"slug\" of type string (function #1)"},
      {R"([{"slug":["a"]}])",
       "cannot decode array into field \"slug\" of type string (function #1)"},
      {R"([{"slug":{}}])", "cannot decode object into field \"slug\" of type string (function #1)"},
      {R"({"slug":"a"})", "cannot decode object into a list of functions"},
      {R"("a")", "cannot decode string into a list of functions"},
      {R"([{"slug":"a"},"b"])", "cannot decode string into function #2"},
      {R"([[]])", "cannot decode array into function #1"},
      {"", nullptr},
      {"[", nullptr},
      {"[] []", nullptr},
      {"<html>", nullptr},
  };
  for (const Case& c : cases) {
    const auto r = client::DecodeProjectSlugs(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    if (c.error != nullptr) {
      EXPECT_EQ(r.error().text(), c.error) << c.body;
    }
    EXPECT_FALSE(r.error().text().empty()) << c.body;
  }
}

TEST(ManagementURLs, SlugEscapedBaseAndRefAsGiven) {
  EXPECT_EQ(client::ManagementListURL("https://api.example.com", "ref"),
            "https://api.example.com/v1/projects/ref/functions");
  EXPECT_EQ(client::ManagementBodyURL("https://api.example.com", "ref", "hello-world_1.x~"),
            "https://api.example.com/v1/projects/ref/functions/hello-world_1.x~/body");
  EXPECT_EQ(client::ManagementBodyURL("http://h", "ref", "../a?b#c/d e"),
            "http://h/v1/projects/ref/functions/..%2Fa%3Fb%23c%2Fd%20e/body");
}

}  // namespace
}  // namespace tarrow
