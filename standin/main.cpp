// standin [--port N] [--api-key KEY] [--management-token TOKEN]
// Serves on 127.0.0.1 (any free port unless --port is given), prints
// "listening on 127.0.0.1:<port>" once it accepts connections, and stops on SIGTERM or SIGINT.
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "standin.h"

namespace {

const char kUsage[] = "usage: standin [--port N] [--api-key KEY] [--management-token TOKEN]\n";

bool ParseArgs(int argc, char** argv, standin::Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return false;
    std::string value = argv[++i];
    if (arg == "--port") {
      char* end = nullptr;
      long port = std::strtol(value.c_str(), &end, 10);
      if (value.empty() || *end != '\0' || port < 0 || port > 65535) return false;
      options.port = static_cast<int>(port);
    } else if (arg == "--api-key") {
      options.apiKey = value;
    } else if (arg == "--management-token") {
      options.managementToken = value;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  standin::Options options;
  if (!ParseArgs(argc, argv, options)) {
    std::cerr << kUsage;
    return 2;
  }
  // A peer or a reader of our stdout that goes away must not end the server.
  std::signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by one waiting thread, which stops the server; every other
  // thread (httplib's workers are started later and inherit this mask) keeps them blocked.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // One heap for every thread: httplib's workers would each get one of their own, and what one
  // frees only that one takes again, so a large deploy served by each worker in turn would keep
  // its size once per worker.
  mallopt(M_ARENA_MAX, 1);

  standin::State state;
  standin::Router server(state);
  standin::Context ctx{server, state, options};
  standin::RegisterControlRoutes(ctx);
  standin::RegisterFunctionRoutes(ctx);
  standin::RegisterDeployRoutes(ctx);
  standin::RegisterBodyRoutes(ctx);
  standin::RegisterSecretsRoutes(ctx);
  standin::RegisterManagementRoutes(ctx);

  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let two stand-ins
  // share a fixed --port and split its requests. TCP_NODELAY, which accepted connections take
  // from the listening one: an answer goes out as a head and a body in two writes, and on a
  // kept connection the body would otherwise wait for the client's delayed acknowledgement.
  server.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  });
  int port = options.port;
  bool bound = port == 0 ? (port = server.bind_to_any_port(options.host)) > 0
                         : server.bind_to_port(options.host, port);
  if (!bound) {
    std::cerr << "standin: cannot listen on " << options.host << ":" << options.port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }

  std::thread([&server, &state, stopSignals] {
    int sig = 0;
    sigwait(&stopSignals, &sig);
    {
      // Held requests would keep their workers, and so the stop, waiting forever.
      std::lock_guard<std::mutex> lock(state.mu);
      standin::ReleaseHeld(state, "", "");
    }
    server.stop();
  }).detach();

  std::cout << "listening on " << options.host << ":" << port << "\n" << std::flush;
  bool ok = server.listen_after_bind();
  return ok ? 0 : 1;
}
