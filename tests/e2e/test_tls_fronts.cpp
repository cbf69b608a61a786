// tarrow behind real TLS fronts with a private authority. An HTTP/2 front (nghttpx, from
// Debian's nghttp2-proxy) that speaks h2 to tarrow and HTTP/1.1 to the stand-in behind it: every
// command reads exactly as it does against the stand-in directly, the front's access log shows
// each request went as h2, and a deploy the front resets after its body went out is reported as
// failed and reaches the stand-in once (without nghttpx those tests are skipped, except under CI,
// where its absence is a failure). A front that closes each connection after one answer
// (one_request_front.py) and tells which handshakes resumed a TLS session: a new connection to the
// same origin resumes the session of the one before. An HTTP/2 server of node's
// (refusing_h2_server.js) that turns a deploy down after reading it, in the ways that invite a
// client to send it again: the deploy is still sent once.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "shell_output.h"
#include "source_dir.h"

extern char** environ;

namespace tarrow::test {
namespace {

constexpr const char* kTargetKey = "target-key";
const std::string kDeployPath = std::string(kFunctionsPath) + "/deploy";

// A private authority and a certificate for 127.0.0.1 signed by it, in dir (ca.pem, server.pem,
// server.key); false when the openssl command could not make them.
bool makeAuthority(const TempDir& dir) {
  const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  return ShellOutput("cd '" + dir.path() + "' && openssl req -x509 " + ec +
                     " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tarrow test authority' "
                     ">/dev/null 2>&1 && openssl req " +
                     ec +
                     " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 "
                     "&& printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > "
                     "ext && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key "
                     "-CAcreateserial -days 2 -extfile ext -out server.pem >/dev/null 2>&1 && "
                     "echo made") == "made\n";
}

// The nghttpx program, or "" when this machine has none.
std::string frontProgram() {
  for (const char* path : {"/usr/sbin/nghttpx", "/usr/bin/nghttpx", "/usr/local/bin/nghttpx"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return "";
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// A program (found on PATH) started with its standard output and error appended to a file, ended
// with the object.
class Helper {
 public:
  Helper(std::vector<std::string> args, const std::string& output) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // False once it has ended (or never started).
  bool Alive() {
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
    return pid_ > 0;
  }

 private:
  pid_t pid_ = -1;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The https:// URL of a helper that prints "listening on 127.0.0.1:<port>" to output once it
// accepts connections; "" when it ends, or twenty seconds pass, first.
std::string listeningURL(Helper& helper, const std::string& output) {
  static const std::regex listening("listening on (127\\.0\\.0\\.1:[0-9]+)\n");
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline && helper.Alive()) {
    const std::string said = fileText(output);
    std::smatch m;
    if (std::regex_search(said, m, listening)) return "https://" + m[1].str();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "";
}

// A program the tests here need: skipped without it, except under CI, where it must be there.
#define TARROW_NEED(found, what)                                                       \
  do {                                                                                 \
    if (!(found)) {                                                                    \
      const char* ci = std::getenv("CI");                                              \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << what << " is missing"; \
      GTEST_SKIP() << what << " is missing: scripts/setup.sh test installs it";        \
    }                                                                                  \
  } while (false)

// One nghttpx in front of one stand-in: TLS with the authority's certificate, h2 (or HTTP/1.1,
// when the client offers only that) to the client, HTTP/1.1 to the stand-in. Each request is a
// line of its access log: the protocol, "r" or "." (the TLS session resumed or not), the method,
// the path and the status.
class Front {
 public:
  Front(const TempDir& dir, const std::string& name, int backendPort)
      : log_(dir / (name + "-access.log")), errors_(dir / (name + "-error.log")) {
    // The port is picked as free and then taken by nghttpx: another process may take it in
    // between, and nghttpx then ends at once; another port is tried.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
      const int port = ClosedPort();
      auto helper = std::make_unique<Helper>(
          std::vector<std::string>{
              frontProgram(), "--conf=/dev/null", "--single-process", "--workers=1", "--no-ocsp",
              "--frontend=127.0.0.1," + std::to_string(port),
              "--backend=127.0.0.1," + std::to_string(backendPort) + ";;proto=http/1.1",
              "--accesslog-file=" + log_,
              "--accesslog-format=$alpn $tls_session_reused $method $path $status",
              "--errorlog-file=" + errors_, dir / "server.key", dir / "server.pem"},
          errors_);
      const auto deadline = Clock::now() + std::chrono::seconds(20);
      while (Clock::now() < deadline && helper->Alive()) {
        if (accepts(port)) {
          helper_ = std::move(helper);
          port_ = port;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
  }

  bool running() const { return port_ != 0; }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
  // The lines of the access log so far.
  std::vector<std::string> Logged() const {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string Errors() const { return fileText(errors_); }

 private:
  std::string log_;
  std::string errors_;
  std::unique_ptr<Helper> helper_;
  int port_ = 0;
};

// Each run's own times (a deploy's created_at, a secret's update time) made alike.
std::string withoutTimes(const std::string& out) {
  static const std::regex millis("\"(created_at|updated_at)\": [0-9]+");
  static const std::regex stamp("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+Z");
  return std::regex_replace(std::regex_replace(out, millis, "\"$1\": T"), stamp, "T");
}

// out with every `from` in it replaced by its `to`.
std::string replaced(std::string out, const std::map<std::string, std::string>& words) {
  for (const auto& [from, to] : words) {
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

std::string seeds(size_t n) {
  nlohmann::json fns = nlohmann::json::array();
  for (size_t i = 0; i < n; ++i) {
    const std::string slug = "f" + std::to_string(i);
    fns.push_back({{"slug", slug},
                   {"files",
                    {{{"name", "index.ts"}, {"content", "import './lib.ts';\n"}},
                     {{"name", "lib.ts"}, {"content", "console.log('" + slug + "');\n"}}}}});
  }
  return fns.dump();
}

class Http2FrontTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TARROW_NEED(!frontProgram().empty(), "nghttpx (Debian's nghttp2-proxy)");
    ASSERT_TRUE(makeAuthority(dir));
    cwd.Write("korvanta/functions/hello/index.ts", "import './lib/x.ts';\n");
    cwd.Write("korvanta/functions/hello/lib/x.ts", "export const x = 1;\n");
    cwd.Write("korvanta/functions/other/index.ts", "console.log('other');\n");
  }

  // A front for this stand-in, or a failure naming why it did not start.
  std::unique_ptr<Front> frontFor(const StandIn& server, const std::string& name) {
    auto front = std::make_unique<Front>(dir, name, server.port());
    EXPECT_TRUE(front->running()) << front->Errors();
    return front;
  }

  // The environment of a single-instance command against url, the private authority trusted.
  Env envFor(const std::string& url) const {
    return {{"KORVANTA_API_URL", url},
            {"KORVANTA_API_KEY", StandIn::kApiKey},
            {"SSL_CERT_FILE", dir / "ca.pem"}};
  }

  RunResult sync(const std::string& sourceURL, const std::string& targetURL, Env env = {}) {
    env.emplace("SSL_CERT_FILE", dir / "ca.pem");
    return RunTarrow({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", sourceURL,
                      "--target-key", kTargetKey, "--target-url", targetURL},
                     env, cwd.path());
  }

  TempDir dir;  // the authority, the fronts' logs
  TempDir cwd;  // the function folders, the downloads
};

// Every command that talks to one instance, in the order a user might run them, prints the same
// through the front as against the stand-in itself, and leaves the same files; each of its
// requests went to the front as h2.
TEST_F(Http2FrontTest, CommandsReadTheSameOverHttp2) {
  StandIn direct;
  StandIn behind;
  const std::unique_ptr<Front> front = frontFor(behind, "front");
  ASSERT_TRUE(front->running());
  const std::vector<std::vector<std::string>> commands = {
      {"deploy", "hello"},
      {"deploy", "other", "--no-verify-jwt"},
      {"list"},
      {"download", "-s", "hello", "-o", "OUT"},
      {"secrets", "set", "API_KEY=abc123", "OTHER=x"},
      {"secrets", "list"},
      {"secrets", "unset", "OTHER"},
      {"secrets", "list"},
      {"delete", "-s", "other"},
      {"list"},
  };
  for (const auto& command : commands) {
    std::string shown;
    for (const auto& word : command) shown += word + " ";
    SCOPED_TRACE(shown);
    std::string outputs[2];
    for (int viaFront = 0; viaFront < 2; ++viaFront) {
      std::vector<std::string> args = command;
      for (std::string& a : args) {
        if (a == "OUT") a = cwd / (viaFront ? "via-front" : "direct");
      }
      const RunResult r =
          RunTarrow(args, envFor(viaFront ? front->url() : direct.url()), cwd.path());
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      // The folder the command names is the only difference the two runs may show.
      outputs[viaFront] =
          replaced(withoutTimes(r.out), {{cwd / (viaFront ? "via-front" : "direct"), "OUT"}});
    }
    EXPECT_EQ(outputs[1], outputs[0]);
  }
  for (const char* f : {"index.ts", "lib/x.ts"}) {
    EXPECT_EQ(cwd.Read(std::string("via-front/hello/src/") + f),
              cwd.Read(std::string("direct/hello/src/") + f))
        << f;
    EXPECT_TRUE(cwd.Exists(std::string("via-front/hello/src/") + f)) << f;
  }

  const std::vector<std::string> logged = front->Logged();
  EXPECT_EQ(logged.size(), behind.Requests().size());
  EXPECT_EQ(logged.size(), commands.size());
  for (const std::string& line : logged) EXPECT_EQ(line.substr(0, 3), "h2 ") << line;
}

// A sync of several functions from one front to another: the same report as between the two
// stand-ins themselves, the same functions stored, every request over h2.
TEST_F(Http2FrontTest, SyncAllReadsTheSameOverHttp2) {
  StandIn sources[2] = {StandIn({"--api-key", StandIn::kApiKey}),
                        StandIn({"--api-key", StandIn::kApiKey})};
  StandIn targets[2] = {StandIn({"--api-key", kTargetKey}), StandIn({"--api-key", kTargetKey})};
  for (StandIn& s : sources) s.SeedFunctions(seeds(6));
  const std::unique_ptr<Front> sourceFront = frontFor(sources[1], "source");
  const std::unique_ptr<Front> targetFront = frontFor(targets[1], "target");
  ASSERT_TRUE(sourceFront->running() && targetFront->running());

  const RunResult direct = sync(sources[0].url(), targets[0].url());
  const RunResult viaFronts = sync(sourceFront->url(), targetFront->url());
  EXPECT_EQ(direct.status, 0) << direct.out;
  EXPECT_EQ(viaFronts.status, 0) << viaFronts.out;
  // The instances' addresses are the only difference the two reports may show.
  EXPECT_EQ(
      replaced(viaFronts.out, {{sourceFront->url(), "SOURCE"}, {targetFront->url(), "TARGET"}}),
      replaced(direct.out, {{sources[0].url(), "SOURCE"}, {targets[0].url(), "TARGET"}}));
  EXPECT_EQ(viaFronts.err, direct.err);

  const auto stored = [](StandIn& s) {
    nlohmann::json fns = nlohmann::json::parse(s.StoredFunctions());
    for (auto& fn : fns) {
      for (const char* member : {"created_at", "updated_at", "id"}) fn.erase(member);
    }
    return fns;
  };
  EXPECT_EQ(stored(targets[1]), stored(targets[0]));

  const std::vector<std::string> read = sourceFront->Logged();
  const std::vector<std::string> written = targetFront->Logged();
  EXPECT_EQ(read.size(), 7u);     // the list and six bodies
  EXPECT_EQ(written.size(), 6u);  // six deploys
  for (const auto* log : {&read, &written}) {
    for (const std::string& line : *log) EXPECT_EQ(line.substr(0, 3), "h2 ") << line;
  }
}

// The third of four deploys meets a fault at the front after its whole body went out, on the h2
// connection the two before it used: the stand-in cuts its answer short (the front then resets
// the stream), closes or resets the connection before answering (the front answers 502), or
// holds the answer back past the idle limit (tarrow gives the stream up). The deploy reaches the
// stand-in once, reads as failed, and the others are deployed.
TEST_F(Http2FrontTest, DeployFailingAtTheFrontIsReportedAndSentOnce) {
  StandIn source({"--api-key", StandIn::kApiKey});
  StandIn target({"--api-key", kTargetKey});
  source.SeedFunctions(seeds(4));
  const std::unique_ptr<Front> front = frontFor(target, "target");
  ASSERT_TRUE(front->running());
  const std::string failed = "\n[3/4] Deploying: f2\n⚠️  Deploy failed";
  const struct {
    const char* how;
    std::vector<std::string> says;  // what may follow `failed`, to the end of its line
  } cases[] = {
      // The front resets the stream before or after passing the 201 on, as its reads fall.
      {"cut",
       {": request failed: Post \"" + front->url() + kDeployPath +
            "?slug=f2\": HTTP/2 stream 5 was not closed cleanly: INTERNAL_ERROR (err 2)\n",
        ": failed to read response: HTTP/2 stream 5 was not closed cleanly: INTERNAL_ERROR (err 2) "
        "(the target answered 201 Created, then the answer broke off: the function may be "
        "deployed)\n"}},
      {"close", {" (status code: 502)\n"}},
      {"reset", {" (status code: 502)\n"}},
      {"stall",
       {": request failed: Post \"" + front->url() + kDeployPath +
        "?slug=f2\": no byte sent or received for 1 s: 127.0.0.1 stopped answering "
        "(TARROW_IDLE_TIMEOUT sets the limit, in seconds)\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    source.Reset();
    target.Reset();
    const OverrideRule deployOfF2 =
        OverrideRule{.method = "POST", .path = kDeployPath}.Query("slug=f2");
    const std::string how = c.how;
    if (how == "cut") {
      target.Override(OverrideRule(deployOfF2).Status(201).Body("{\"id\": \"x\"}").CutAfter(4));
    } else if (how == "stall") {
      target.Hold("POST", kDeployPath, 1, 0, "slug=f2");
    } else {
      target.Override(OverrideRule(deployOfF2).Drop(how));
    }
    const RunResult r = sync(source.url(), front->url(), {{"TARROW_IDLE_TIMEOUT", "1"}});
    target.Release("POST", kDeployPath);
    EXPECT_EQ(r.status, 1) << r.out;
    const size_t at = r.out.find(failed);
    ASSERT_NE(at, std::string::npos) << r.out;
    const size_t from = at + failed.size();
    const std::string line = r.out.substr(from, r.out.find('\n', from) + 1 - from);
    EXPECT_NE(std::find(c.says.begin(), c.says.end(), line), c.says.end()) << line;
    EXPECT_NE(r.out.find("   Successful: 3\n   Failed: 1\n"), std::string::npos) << r.out;
    std::map<std::string, int> deploys;
    for (const Recorded& got : target.Requests()) {
      if (got.method == "POST" && got.path == kDeployPath) ++deploys[got.query];
    }
    EXPECT_EQ(deploys, (std::map<std::string, int>{
                           {"slug=f0", 1}, {"slug=f1", 1}, {"slug=f2", 1}, {"slug=f3", 1}}));
  }
}

// Each deploy of a sync goes out from the same thread, and the front closes every connection after
// one answer: the first deploy's connection makes a full handshake, each later one resumes the TLS
// session it got. With reuse turned off nothing is carried from one request to the next, and
// every handshake is a full one.
TEST(SessionResumptionTest, ANewConnectionToTheSameOriginResumesTheSession) {
  TempDir dir;
  ASSERT_TRUE(makeAuthority(dir));
  StandIn source({"--api-key", StandIn::kApiKey});
  StandIn target({"--api-key", kTargetKey});
  source.SeedFunctions(seeds(4));
  const std::string out = dir / "front.out";
  const std::string log = dir / "handshakes.log";
  Helper front({"python3", SourceDir() + "/tests/e2e/one_request_front.py", "--target",
                std::to_string(target.port()), "--cert", dir / "server.pem", "--key",
                dir / "server.key", "--log", log},
               out);
  const std::string frontURL = listeningURL(front, out);
  ASSERT_FALSE(frontURL.empty()) << fileText(out);

  for (const auto& [noReuse, handshakes] :
       {std::pair<std::string, std::string>{"0", "full\nresumed\nresumed\nresumed\n"},
        {"1", "full\nfull\nfull\nfull\n"}}) {
    SCOPED_TRACE("TARROW_NO_REUSE=" + noReuse);
    std::ofstream(log, std::ios::trunc).close();  // the front keeps it open, appending
    const RunResult r =
        RunTarrow({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url", source.url(),
                   "--target-key", kTargetKey, "--target-url", frontURL},
                  {{"SSL_CERT_FILE", dir / "ca.pem"}, {"TARROW_NO_REUSE", noReuse}}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(fileText(log), handshakes);
  }
}

// The third of four deploys, on the h2 connection the two before it used, is turned down by the
// server once its whole body has arrived, in the two ways that tell the client the stream was not
// processed and invite it to send the request again: its stream reset with REFUSED_STREAM, or a
// GOAWAY whose last stream is the one before. curl would send it again by itself on a new
// connection; it reaches the server once, reads as failed, and the deploy after it goes out on a
// new connection. The same with reuse turned off.
TEST(RefusedStreamTest, DeployTurnedDownAfterItsBodyIsSentOnce) {
  TARROW_NEED(!ShellOutput("command -v node").empty(), "node");
  TempDir dir;
  ASSERT_TRUE(makeAuthority(dir));
  StandIn source({"--api-key", StandIn::kApiKey});
  source.SeedFunctions(seeds(4));
  for (const std::string how : {"refuse", "goaway"}) {
    const std::string out = dir / (how + ".out");
    const std::string log = dir / (how + ".log");
    Helper server({"node", SourceDir() + "/tests/e2e/refusing_h2_server.js", dir / "server.pem",
                   dir / "server.key", how, "f2", log},
                  out);
    const std::string url = listeningURL(server, out);
    ASSERT_FALSE(url.empty()) << fileText(out);
    for (const std::string noReuse : {"0", "1"}) {
      SCOPED_TRACE(how + ", TARROW_NO_REUSE=" + noReuse);
      std::ofstream(log, std::ios::trunc).close();
      const RunResult r =
          RunTarrow({"sync", "--all", "--source-key", StandIn::kApiKey, "--source-url",
                     source.url(), "--target-key", kTargetKey, "--target-url", url},
                    {{"SSL_CERT_FILE", dir / "ca.pem"}, {"TARROW_NO_REUSE", noReuse}}, dir.path());
      EXPECT_EQ(r.status, 1) << r.out;
      const std::string failed =
          "\n[3/4] Deploying: f2\n⚠️  Deploy failed: request failed: Post \"" + url +
          kDeployPath + "?slug=f2\": ";
      EXPECT_NE(r.out.find(failed), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("   Successful: 3\n   Failed: 1\n"), std::string::npos) << r.out;
      // Each deploy arrived once; with reuse, the first three on one connection, the last on
      // another.
      std::map<std::string, int> deploys;
      std::vector<std::string> ports;
      std::istringstream lines(fileText(log));
      for (std::string method, path, size, port; lines >> method >> path >> size >> port;) {
        ++deploys[path.substr(path.find('?') + 1)];
        ports.push_back(port);
      }
      EXPECT_EQ(deploys, (std::map<std::string, int>{
                             {"slug=f0", 1}, {"slug=f1", 1}, {"slug=f2", 1}, {"slug=f3", 1}}));
      if (noReuse == "0" && ports.size() == 4) {
        EXPECT_EQ(ports[1], ports[0]);
        EXPECT_EQ(ports[2], ports[0]);
        EXPECT_NE(ports[3], ports[0]);
      }
    }
  }
}

}  // namespace
}  // namespace tarrow::test
