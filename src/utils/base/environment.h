// The environment as the process found it when it started: one immutable copy, taken before any
// thread exists and handed down through the context to whatever reads a variable (the settings,
// the HTTP layer, the process runner, the extraction, the progress line), so that nothing reads
// the live environment while other threads run.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::utils {

class Environment {
 public:
  // No variable set.
  Environment();
  // These entries, "NAME=value" each, in this order (a test's own environment, say).
  explicit Environment(std::vector<std::string> entries);

  // The process's own environment, copied whole. Called once, while the process sets itself up.
  static Environment OfProcess();

  // The value of the first entry of that name, as getenv gives it; nullopt when it is not set.
  std::optional<std::string> Get(std::string_view name) const;
  // Get for a variable whose empty value counts as unset: nullopt for either.
  std::optional<std::string> GetNonEmpty(std::string_view name) const;
  // A numeric setting (TARROW_IDLE_TIMEOUT, TARROW_AHEAD_BYTES, ...): its value when it is
  // written in decimal digits alone (ParseDecimal: no sign, space or unit) and lies within
  // [low, high]; fallback for anything else, unset and empty included, so that a value the user
  // cannot have meant leaves the documented default.
  uint64_t GetNumber(std::string_view name, uint64_t low, uint64_t high, uint64_t fallback) const;
  // Every entry, "NAME=value", in order: the environment of a child that inherits this one.
  const std::vector<std::string>& Entries() const { return *entries_; }
  // A copy with name set to value: an entry of that name is replaced where it stands, or the
  // entry added at the end.
  Environment With(std::string_view name, std::string_view value) const;

 private:
  // Shared, never changed: a copy costs a reference count, whatever thread holds it.
  std::shared_ptr<const std::vector<std::string>> entries_;
};

// TARROW_IDLE_TIMEOUT: how long a request, or a child the tool waits on, may go with nothing
// moving either way; whole seconds from 1 to 100,000,000, else kDefaultIdleLimit.
inline constexpr std::chrono::milliseconds kDefaultIdleLimit{300000};
std::chrono::milliseconds IdleLimit(const Environment& env);

}  // namespace tarrow::utils
