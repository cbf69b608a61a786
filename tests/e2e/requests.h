// Checks of the requests the stand-in recorded, shared by the end-to-end tests of the commands
// that talk to one instance.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/harness.h"

namespace tarrow::test {

// The only request the stand-in received; a failure of the test when it got none or more.
inline Recorded OnlyRequest(StandIn& server) {
  const auto got = server.Requests();
  EXPECT_EQ(got.size(), 1u);
  return got.empty() ? Recorded{} : got.front();
}

// What a request to the instance must be: its method and target, sent with the stand-in's API
// key, with this Content-Type (nullopt: none) and this body.
struct WantRequest {
  std::string method;
  std::string target;
  std::optional<std::string> contentType;
  std::string body;
};

inline void ExpectRequest(const Recorded& got, const WantRequest& want) {
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.target, want.target);
  EXPECT_EQ(got.Header("apiKey"), StandIn::kApiKey);
  EXPECT_EQ(got.Header("Content-Type"), want.contentType);
  EXPECT_EQ(got.body, want.body);
}

}  // namespace tarrow::test
