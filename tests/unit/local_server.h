// An httplib server on 127.0.0.1 running on a thread of its own, for suites that test a client
// against canned routes in-process. Register the routes on server(), then Start().
#pragma once

#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace tarrow::test {

class LocalServer {
 public:
  // Each connection is closed after its answer: the process keeps the connections it made for
  // later requests, and a kept one would hold its worker, and so the server's stop, for the
  // keep-alive time.
  LocalServer() { server_.set_keep_alive_max_count(1); }
  ~LocalServer() {
    if (thread_.joinable()) {
      server_.stop();
      thread_.join();
    }
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  httplib::Server& server() { return server_; }

  // Binds any free port and serves until the object goes.
  void Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  int port() const { return port_; }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

}  // namespace tarrow::test
