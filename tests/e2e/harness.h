// What the end-to-end tests share: a stand-in server per test, the built tarrow run in a clean
// environment (to its end, or watched while it runs), and throw-away directories.
//
//   StandIn server;                          // --api-key StandIn::kApiKey, any free port
//   server.SeedFunctions(R"([{"slug": "hello"}])");
//   server.Override({.method = "GET", .path = kFunctionsPath, .status = 500, .body = "boom"});
//   RunResult r = RunTarrow({"list"}, {{"KORVANTA_API_URL", server.url()},
//                                      {"KORVANTA_API_KEY", StandIn::kApiKey}});
//   EXPECT_EQ(r.out, "..."); EXPECT_EQ(r.status, 1);
//   std::vector<Recorded> got = server.Requests();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarrow::test {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kFunctionsPath = "/api/edge-api/v1/projects/default/functions";
inline constexpr const char* kSecretsPath = "/api/edge-api/v1/projects/default/secrets";

// A canned answer for the next `times` requests with this method and exact path (no query):
//   server.Override({.method = "GET", .path = kFunctionsPath, .status = 500, .body = "boom"});
struct OverrideRule {
  // Built with designated initializers ({.method = "GET", .path = p, .status = 401}) or the
  // chained setters below.
  OverrideRule& Status(int s) {
    status = s;
    return *this;
  }
  OverrideRule& Body(std::string b) {
    body = std::move(b);
    return *this;
  }
  // Content-Type defaults to application/json; Content-Length is always the body's size.
  OverrideRule& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
  // Promise the whole body in Content-Length, but close the connection after n bytes of it.
  OverrideRule& CutAfter(size_t n) {
    cutAfter = n;
    return *this;
  }
  // Only for requests with exactly this query (as sent).
  OverrideRule& Query(std::string q) {
    query = std::move(q);
    return *this;
  }
  // Read the request whole, then close the connection without answering ("close"), or end it
  // with a reset ("reset").
  OverrideRule& Drop(std::string how) {
    drop = std::move(how);
    return *this;
  }
  // 0: every matching request until Reset().
  OverrideRule& Times(int n) {
    times = n;
    return *this;
  }

  std::string method{};
  std::string path{};
  int status = 200;
  std::string body{};  // bytes, sent unchanged
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<size_t> cutAfter{};
  std::string drop{};
  std::optional<std::string> query{};
  int times = 1;
};

// One request the stand-in received.
struct Recorded {
  std::string method;
  uint64_t connection = 0;  // the connection it came on, numbered from 1 in accept order
  bool waiting = false;     // held back by StandIn::Hold, not yet answered
  size_t inFlight = 0;      // requests open at the stand-in when this one came, itself included
  std::string target;       // exactly as sent, e.g. /api/.../functions/deploy?slug=hello
  std::string path;         // target before "?", still percent-encoded
  std::string query;        // target after "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // whole, unless bodyTruncated (bodies beyond 32 MiB)
  size_t bodySize = 0;
  bool bodyTruncated = false;
  std::string bodySha256;  // hex, of the whole body

  // The first value of a header (names compared case-insensitively); nullopt when absent.
  std::optional<std::string> Header(std::string_view name) const;
};

// The stand-in server, started in the constructor and stopped in the destructor.
class StandIn {
 public:
  static constexpr const char* kApiKey = "test-api-key";
  static constexpr const char* kManagementToken = "test-management-token";

  // --api-key kApiKey --management-token kManagementToken, any free port.
  StandIn();
  // Exactly these arguments.
  explicit StandIn(std::vector<std::string> args);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>", no trailing slash

  void Override(const OverrideRule& rule);
  // Holds back the answers to the next `times` requests with this method and exact path (0: all
  // of them), once `skip` of them have been answered (with a query, only those with exactly that
  // query count), until Release; each is recorded first, and shows as waiting in Requests().
  void Hold(const std::string& method, const std::string& path, int times = 1, int skip = 0,
            const std::optional<std::string>& query = std::nullopt);
  // Lets the held requests go; returns how many were waiting.
  size_t Release(const std::string& method, const std::string& path);
  // Waits, at most `limit`, until `count` requests to method and path are held at once.
  bool WaitForHeld(const std::string& method, const std::string& path, size_t count = 1,
                   std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::vector<Recorded> Requests();
  // Connections accepted so far, from the start, the ones of these control calls included.
  uint64_t AcceptedConnections();
  // Forgets overrides and recorded requests; stored functions and secrets stay.
  void Reset();
  // Replaces the stored functions: a JSON array of objects with the listed members (id, slug,
  // name, status, version, created_at, updated_at, verify_jwt, import_map, entrypoint_path,
  // import_map_path, ezbr_sha256; only slug is required) and optionally
  // "files": [{"name", "content"}] and "eszip_base64".
  void SeedFunctions(const std::string& json);
  // The stored functions as the stand-in holds them (records plus "files" with
  // "content_base64" and "eszip_size"), as JSON text.
  std::string StoredFunctions();

 private:
  void Start(const std::vector<std::string>& args);
  std::string Control(const std::string& method, const std::string& path,
                      const std::string& body = "");

  pid_t pid_ = -1;
  int port_ = 0;
};

struct RunResult {
  std::string out, err;
  int status = -1;  // the exit status; 128 + the signal when one ended it
};

using Env = std::map<std::string, std::string>;

// The programs under test: this build's, unless TARROW_TEST_BIN and TARROW_TEST_DRIVER name
// others, so that the same suite runs against the static and the cross-built pair.
const std::string& TarrowBin();
const std::string& DriverBin();

// The names in a directory, "." and ".." left out; none when it cannot be read.
std::vector<std::string> DirectoryEntries(const std::string& dir);

// The tool run to its end with exactly the environment given (NAME=value entries), its standard
// output handed to sink as it comes: a run whose output or memory is the point. Its exit status
// (128 + the signal when one ended it) and its peak resident size in KiB, the child's own.
struct PeakRun {
  int status = -1;
  long peakKiB = 0;
};
PeakRun RunForPeak(const std::vector<std::string>& args, std::vector<std::string> environment,
                   const std::function<void(std::string_view)>& sink);

// Runs the test build of tarrow with only PATH, HOME, TMPDIR (taken from ours) and TZ=UTC in its
// environment, plus `env` (which may replace those), in `cwd` (ours when empty).
RunResult RunTarrow(const std::vector<std::string>& args, const Env& env = {},
                    const std::string& cwd = "", std::string_view stdinData = "");

// RunTarrow under resource limits, each given as the shell's ulimit takes it: "-f 8" (file size,
// in 512-byte blocks), "-n 5" (descriptors), "-v 200000" (address space, in KiB).
RunResult RunTarrowLimited(const std::vector<std::string>& limits,
                           const std::vector<std::string>& args, const Env& env = {},
                           const std::string& cwd = "");

// As RunTarrow, with the management API at managementBase (the test harness's driver: the
// released binary has no way to change that address).
RunResult RunWithManagement(const std::string& managementBase, const std::vector<std::string>& args,
                            const Env& env = {}, const std::string& cwd = "");

// In a child made by fork: runs the built tarrow with these arguments, exactly this environment
// ("NAME=value" texts) and this working directory; exits 126 or 127 when it cannot.
[[noreturn]] void ExecTarrow(const std::vector<std::string>& args,
                             std::vector<std::string> environment, const std::string& cwd);

// tarrow with standard output and standard error on a pseudo-terminal of its own (TERM=dumb, so
// that no progress line is drawn): every byte the terminal received, with its CR LF line ends
// turned back into LF. With a managementBase, as RunWithManagement runs it.
std::string OnTerminal(const std::vector<std::string>& args, const Env& env, const std::string& cwd,
                       const std::string& managementBase = "");

// What a LiveTarrow's standard output is.
enum class Stdout {
  Pipe,        // read by the test
  Full,        // /dev/full: every write fails with ENOSPC
  Closed,      // no descriptor 1 at all
  ReaderGone,  // a pipe whose reading end is closed before the tool starts
};

// The built tarrow, started at once (environment as for RunTarrow) and watched while it runs:
//   LiveTarrow t({"list"}, env);
//   ASSERT_TRUE(t.ReadUntil("📋 Fetching functions list...\n"));
//   RunResult r = t.Finish();
// Standard error is always a pipe that the test reads.
class LiveTarrow {
 public:
  LiveTarrow(const std::vector<std::string>& args, const Env& env = {},
             Stdout stdoutKind = Stdout::Pipe, const std::string& cwd = "");
  ~LiveTarrow();
  LiveTarrow(const LiveTarrow&) = delete;
  LiveTarrow& operator=(const LiveTarrow&) = delete;

  // Reads until standard output holds text; false when `limit` passes or the output ends first.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // What standard output held so far.
  const std::string& out() const { return out_; }
  // Reads both streams to their end and waits for the exit (each at most two minutes).
  RunResult Finish();
  // Sends sig to the tool.
  void Signal(int sig);
  // Closes the reading end of a Stdout::Pipe: the tool's next write to it fails.
  void CloseStdout();
  pid_t pid() const { return pid_; }

 private:
  // One poll round over the open streams; false when nothing is left to read or time is up.
  bool ReadSome(Clock::time_point deadline);

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string out_, err_;
};

// How many connections these requests came on.
size_t ConnectionsUsed(const std::vector<Recorded>& requests);

// A port on which nothing listens: bound once to learn a free number, then released.
int ClosedPort();

// Lower-case hex SHA-256 of the bytes.
std::string Sha256Hex(std::string_view bytes);

// What every single-instance command prints when a setting is missing.
extern const std::string kMissingKey;
extern const std::string kMissingUrl;

// A fresh directory under /tmp, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }
  // Writes a file at a relative path, creating its directories; returns its full path.
  std::string Write(const std::string& rel, std::string_view content) const;
  std::string Mkdir(const std::string& rel) const;
  // The file's bytes; nullopt when it cannot be read.
  std::optional<std::string> Read(const std::string& rel) const;
  bool Exists(const std::string& rel) const;

 private:
  std::string path_;
};

}  // namespace tarrow::test
