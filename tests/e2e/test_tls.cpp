// An instance behind a private certificate authority: made trusted by SSL_CERT_FILE or
// SSL_CERT_DIR, next to the system's authorities, and refused without them. The authority and
// the server's certificate are made for the test with the openssl command.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/harness.h"
#include "shell_output.h"

namespace tarrow::test {
namespace {

// Lists functions over HTTPS from a local server whose certificate comes from an authority made on
// the spot. SetUp creates the certificates, binds a free port and serves from a second thread;
// list() runs the binary against that port; TearDown stops the server and joins the thread.
const std::string kListing = "📋 Fetching functions list...\n\n";

class PrivateAuthorityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // -nodes leaves the keys unencrypted, so nothing asks for a passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The steps are chained with &&, so "made" appears only if all succeeded. The address is put
    // in subjectAltName because clients match an IP address there, and rehash adds the hash-named
    // links by which OpenSSL finds authorities in a folder.
    ASSERT_EQ(
        ShellOutput("cd '" + dir.path() + "' && openssl req -x509 " + ec +
                    " -keyout ca.key -out ca.pem -days 2 -subj '/CN=tarrow test authority' "
                    ">/dev/null 2>&1 && openssl req " +
                    ec +
                    " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' >/dev/null 2>&1 && "
                    "printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\n' > ext && "
                    "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
                    "-days 2 -extfile ext -out server.pem >/dev/null 2>&1 && mkdir authorities && "
                    "cp ca.pem authorities/ && openssl rehash authorities && echo made"),
        "made\n");
    server = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(),
                                                  (dir / "server.key").c_str());
    ASSERT_TRUE(server->is_valid());
    server->Get(kFunctionsPath, [](const httplib::Request&, httplib::Response& res) {
      res.set_content("[]", "application/json");
    });
    // Binding before the thread starts makes the port known here.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // The wait below ensures that stop() in TearDown meets a running server.
    thread = std::thread([this] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    // If an ASSERT ended SetUp early, there is neither thread nor running server. Otherwise stop()
    // must come first, or join() would wait forever.
    if (thread.joinable()) {
      server->stop();
      thread.join();
    }
  }

  RunResult list(Env env) {
    env.emplace("KORVANTA_API_URL", "https://127.0.0.1:" + std::to_string(port));
    env.emplace("KORVANTA_API_KEY", StandIn::kApiKey);
    return RunTarrow({"list"}, env, dir.path());
  }

  TempDir dir;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  int port = 0;
};

TEST_F(PrivateAuthorityTest, TrustedThroughTheFileOrTheFolder) {
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"SSL_CERT_FILE", "ca.pem"},
                                    {"SSL_CERT_DIR", "authorities"}}) {
    SCOPED_TRACE(name);
    // Both variables get absolute paths inside the test's directory.
    const RunResult r = list({{name, dir / value}});
    EXPECT_EQ(r.out, kListing + "📭 No functions found\n");
    EXPECT_EQ(r.status, 0);
  }
}

// Both together add to the system's authorities, as each does alone; one that cannot be loaded
// is named.
TEST_F(PrivateAuthorityTest, BothTogetherAndOneMissing) {
  std::string empty = dir.Mkdir("empty");
  RunResult r = list({{"SSL_CERT_FILE", dir / "ca.pem"}, {"SSL_CERT_DIR", empty}});
  EXPECT_EQ(r.out, kListing + "📭 No functions found\n");
  r = list({{"SSL_CERT_FILE", dir / "server.key"}, {"SSL_CERT_DIR", dir / "authorities"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cannot load the certificate authorities of SSL_CERT_FILE \"" +
                       (dir / "server.key") + "\"\n"),
            std::string::npos)
      << r.out;
}

// A FIFO would block the load until something writes to it, a device would be read without end:
// refused before they are opened, with the reason.
TEST_F(PrivateAuthorityTest, NotAFileOrNotAFolder) {
  ASSERT_EQ(ShellOutput("mkfifo '" + (dir / "fifo") + "' && echo made"), "made\n");
  const struct {
    std::string name, value, why;
  } cases[] = {
      {"SSL_CERT_FILE", dir / "fifo", "not a regular file"},
      {"SSL_CERT_FILE", "/dev/zero", "not a regular file"},
      {"SSL_CERT_FILE", dir / "authorities", "not a regular file"},
      {"SSL_CERT_DIR", dir / "ca.pem", "not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const RunResult r = list({{c.name, c.value}});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("cannot load the certificate authorities of " + c.name + " \"" + c.value +
                         "\": " + c.why + "\n"),
              std::string::npos)
        << r.out;
  }
}

// Refused, and the likely way out said after curl's own words.
TEST_F(PrivateAuthorityTest, RefusedWithoutThem) {
  const RunResult r = list({});
  EXPECT_EQ(r.out, kListing +
                       "❌ Failed to fetch list: list request failed: Get \"https://127.0.0.1:" +
                       std::to_string(port) + kFunctionsPath +
                       "\": SSL certificate problem: unable to get local issuer certificate (the "
                       "certificate authority that signed the server's certificate is not trusted "
                       "here; if it is a private one, name its certificate file in "
                       "SSL_CERT_FILE)\n");
  EXPECT_EQ(r.status, 1);
}

// The same refusal from an HTTPS proxy's handshake names the proxy, not the instance, whose own
// certificate was never seen.
TEST_F(PrivateAuthorityTest, ProxyCertificateRefused) {
  const std::string proxy = "https://127.0.0.1:" + std::to_string(port);
  const RunResult r = RunTarrow({"list"}, {{"KORVANTA_API_URL", "https://instance.invalid"},
                                           {"KORVANTA_API_KEY", "k"},
                                           {"https_proxy", proxy}});
  EXPECT_EQ(r.out, kListing +
                       "❌ Failed to fetch list: list request failed: Get "
                       "\"https://instance.invalid" +
                       kFunctionsPath +
                       "\": SSL certificate problem: unable to get local issuer certificate (the "
                       "certificate authority that signed the certificate of the proxy \"" +
                       proxy +
                       "\" is not trusted here; if it is a private one, name its certificate file "
                       "in SSL_CERT_FILE)\n");
  EXPECT_EQ(r.status, 1);
  // Trusted through SSL_CERT_FILE, as a server is (the test server then refuses the tunnel).
  const RunResult trusted = list({{"https_proxy", proxy}, {"SSL_CERT_FILE", dir / "ca.pem"}});
  EXPECT_EQ(trusted.out.find("SSL certificate problem"), std::string::npos) << trusted.out;
}

// An https URL for a server that speaks plain HTTP on that port.
TEST(Tls, PlainHttpPortSaysSo) {
  StandIn server;
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  const RunResult r =
      RunTarrow({"delete", "-s", "x"}, {{"KORVANTA_API_URL", url}, {"KORVANTA_API_KEY", "k"}});
  const std::string head =
      "🗑️  Deleting function: x\n❌ Delete failed: delete request failed: "
      "Delete \"" +
      url + kFunctionsPath + "/x\": ";
  ASSERT_EQ(r.out.substr(0, head.size()), head) << r.out;
  const std::string hint =
      " (the server does not speak TLS on this port; perhaps the URL should start with "
      "http://)\n";
  ASSERT_GE(r.out.size(), hint.size());
  EXPECT_EQ(r.out.substr(r.out.size() - hint.size()), hint) << r.out;
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace tarrow::test
