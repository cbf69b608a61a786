// The streams over standard output and standard error: what reaches the descriptor when.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>

#include "utils/base/sys.h"
#include "utils/term/output.h"

namespace tarrow::utils {
namespace {

// What is waiting in the pipe right now, without blocking.
std::string available(int fd) {
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return got;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    read_.Reset(fds[0]);
    write_.Reset(fds[1]);
  }
  Fd read_, write_;
};

TEST_F(PipeTest, EachLineGoesOutWhenItEnds) {
  FdOutBuf buf(write_.get(), FdOutBuf::Kind::Required);
  std::ostream out(&buf);
  out << "📋 Fetching";
  EXPECT_EQ(available(read_.get()), "");
  out << " functions list...\n\nnext";
  EXPECT_EQ(available(read_.get()), "📋 Fetching functions list...\n\n");
  out << 42 << '\n';
  EXPECT_EQ(available(read_.get()), "next42\n");
  out << "no break";
  out.flush();
  EXPECT_EQ(available(read_.get()), "no break");
}

TEST_F(PipeTest, ThePairKeepsTheOrderOfPrinting) {
  FdOutBuf outBuf(write_.get(), FdOutBuf::Kind::Required);
  FdOutBuf errBuf(write_.get(), FdOutBuf::Kind::Optional);
  FdOutBuf::Pair(outBuf, errBuf);
  std::ostream out(&outBuf), err(&errBuf);
  out << "⏳ Deploying... ";
  err << "warning\n";
  out << "done\n";
  err << "partial";
  out << "last\n";
  EXPECT_EQ(available(read_.get()), "⏳ Deploying... warning\ndone\npartiallast\n");
}

TEST(FdOutBuf, FailedWrites) {
  Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.open());

  // Standard output: the failure leaves the stream operation and stays on every later one.
  FdOutBuf outBuf(full.get(), FdOutBuf::Kind::Required);
  std::ostream out(&outBuf);
  out.exceptions(std::ios::badbit);
  try {
    out << "line\n";
    ADD_FAILURE() << "no OutputError";
  } catch (const OutputError& e) {
    EXPECT_EQ(e.err(), ENOSPC);
    EXPECT_STREQ(e.what(), "no space left on device");
  }
  EXPECT_EQ(outBuf.Failure(), ENOSPC);

  // Standard error: dropped, and the failure of its partner found by the partner's next write.
  FdOutBuf first(full.get(), FdOutBuf::Kind::Required);
  FdOutBuf errBuf(full.get(), FdOutBuf::Kind::Optional);
  FdOutBuf::Pair(first, errBuf);
  std::ostream o(&first), e(&errBuf);
  o.exceptions(std::ios::badbit);
  o << "unfinished";
  e << "warning\n";
  EXPECT_TRUE(e.good());
  EXPECT_EQ(first.Failure(), ENOSPC);
  EXPECT_THROW(o.flush(), OutputError);
}

}  // namespace
}  // namespace tarrow::utils
