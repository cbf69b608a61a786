// TARROW_DEBUG's request lines, written from many threads at once into a pipe that a slow reader
// keeps full: each line arrives whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "client/http.h"
#include "cmd/debug.h"
#include "unit/local_server.h"

namespace tarrow::cmd {
namespace {

TEST(DebugLog, LinesFromThreadsStayWhole) {
  test::LocalServer local;
  local.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("ok", "text/plain");
  });
  local.Start();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  // The smallest pipe there is: a line longer than it goes out in several pieces.
  ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  std::string got;
  std::thread reader([&] {
    char buf[512];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
      got.append(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::string> urls;
  // Long paths, as a listed slug of some kilobytes makes.
  for (int t = 0; t < kThreads; ++t) urls.push_back(local.url("/" + std::string(6000, 'a' + t)));
  LogRequests(fds[1]);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        client::HttpClient http{utils::Environment()};
        (void)http.Do({"GET", urls[static_cast<size_t>(t)], {}, ""});
      }
    });
  }
  for (std::thread& t : threads) t.join();
  client::ObserveRequests({});
  ::close(fds[1]);
  reader.join();
  ::close(fds[0]);

  std::vector<int> lines(kThreads, 0);
  size_t start = 0;
  for (size_t end = got.find('\n'); end != std::string::npos; end = got.find('\n', start)) {
    const std::string line = got.substr(start, end - start);
    start = end + 1;
    int owner = -1;
    for (int t = 0; t < kThreads; ++t) {
      if (line.starts_with("debug: GET " + urls[static_cast<size_t>(t)] + ": ")) owner = t;
    }
    ASSERT_GE(owner, 0) << "a torn line: " << line.substr(0, 200);
    EXPECT_EQ(line.find('/', line.find(": ", 12)), std::string::npos) << "two lines in one";
    ++lines[static_cast<size_t>(owner)];
  }
  EXPECT_EQ(start, got.size());
  for (int n : lines) EXPECT_EQ(n, kEach);
}

}  // namespace
}  // namespace tarrow::cmd
