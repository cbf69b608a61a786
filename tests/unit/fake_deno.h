// A fixture for the host side of the extraction, run against stand-ins for `deno`.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "utils/base/environment.h"

namespace tarrow::test {

namespace fs = std::filesystem;

// A stand-in `deno` (a shell script) first on the PATH of env_, and env_'s TMPDIR pointing at a
// directory of its own, which must be empty afterwards. env_ is the process's environment with
// those two set; a test hands it to what it runs, and may set others in it.
class ParseWithFakeDeno : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarrow-unit-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "bin");
    fs::create_directories(root_ / "tmp");
    env_ = utils::Environment::OfProcess()
               .With("PATH", (root_ / "bin").string() + ":/usr/bin:/bin")
               .With("TMPDIR", (root_ / "tmp").string());
  }
  void TearDown() override {
    EXPECT_TRUE(fs::is_empty(root_ / "tmp")) << "the script file was left behind";
    fs::remove_all(root_);
  }
  void fakeDeno(const std::string& body) {
    const fs::path p = root_ / "bin" / "deno";
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }

  // A stand-in that speaks the extraction's protocol (python3): each bundle is a JSON directive,
  // {"raw": text before the answer, "files": [...] (an answer with these files, or with none and
  // "status" 1 and "diag"), "after": text after it, "errFlood": bytes of diagnostics first,
  // "outFlood": true to print without end, "exit": a status to end with after answering, "linger":
  // seconds to wait before that end, reading nothing, "stall": true to print nothing more and never
  // end}. startup
  // goes to standard error as it starts.
  void protocolDeno(const std::string& startup = "") {
    const fs::path p = root_ / "bin" / "deno";
    std::ofstream(p) << R"PY(#!/usr/bin/python3
import json, os, sys
out, err = sys.stdout.buffer, sys.stderr.buffer
err.write(bytes.fromhex(")PY"
                     << hex(startup) << R"PY(")); err.flush()

def take(n):
    b = b""
    while len(b) < n:
        c = sys.stdin.buffer.read(n - len(b))
        if not c:
            return None
        b += c
    return b

def bundles():
    while True:
        parts = []
        while True:
            h = take(4)
            if h is None:
                return
            n = int.from_bytes(h, "little")
            if n == 0:
                break
            p = take(n)
            if p is None:
                return
            parts.append(p)
        yield b"".join(parts)

for b in bundles():
    d = json.loads(b)
    if "errFlood" in d:
        err.write(b"e" * d["errFlood"]); err.flush()
    while d.get("outFlood"):
        out.write(b"x" * 65536)
    o = d.get("raw", "").encode("latin-1")
    if "files" in d:
        text = json.dumps(d["files"]).encode() if d.get("status", 0) == 0 else b""
        diag = d.get("diag", "").encode()
        o += b"\0answer %d 0 %d %d\n" % (d.get("status", 0), len(text), len(diag)) + text + diag
    o += d.get("after", "").encode("latin-1")
    out.write(o); out.flush()
    if "exit" in d:
        __import__("time").sleep(d.get("linger", 0))
        sys.exit(d["exit"])
    if d.get("stall"):
        __import__("time").sleep(3600)
)PY";
    fs::permissions(p, fs::perms::owner_all);
  }
  static std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string h;
    for (unsigned char c : bytes) {
      h += kDigits[c >> 4];
      h += kDigits[c & 15];
    }
    return h;
  }

  fs::path root_;
  utils::Environment env_;
};

}  // namespace tarrow::test
