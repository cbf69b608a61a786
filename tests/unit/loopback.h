// A listening TCP socket on 127.0.0.1 at a port the kernel picks, for the raw test servers
// that answer byte by byte what httplib would not.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tarrow::test {

// The socket's descriptor in fd, its port returned (0 after a failure, which is reported).
inline int ListenOnLoopback(int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ADD_FAILURE() << "cannot listen on 127.0.0.1";
    return 0;
  }
  return ntohs(addr.sin_port);
}

}  // namespace tarrow::test
