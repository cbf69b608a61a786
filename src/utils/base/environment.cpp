/*
 * Holds a snapshot of environment entries as a shared vector that never changes after
 * construction, and answers lookups by scanning it from the front. Copies of an Environment share
 * one vector, so With copies the entries and builds a new object instead of editing in place.
 * Numeric settings go through Get and a range check, and IdleLimit is one such setting, turned
 * into a duration.
 */
#include "utils/base/environment.h"

#include <utility>

#include "utils/base/text.h"

extern char** environ;

namespace tarrow::utils {

namespace {

// Whether entry ("NAME=value") is the variable name.
bool isEntryOf(const std::string& entry, std::string_view name) {
  // The strict size test keeps the index in range. For the name "PATH", "PATHS=x" fails because
  // entry[4] is 'S', not '='.
  return entry.size() > name.size() && entry[name.size()] == '=' && entry.starts_with(name);
}

}  // namespace

// An empty vector, not a null pointer: Get, With and Entries dereference entries_ without a check.
Environment::Environment() : entries_(std::make_shared<const std::vector<std::string>>()) {}

Environment::Environment(std::vector<std::string> entries)
    : entries_(std::make_shared<const std::vector<std::string>>(std::move(entries))) {}

Environment Environment::OfProcess() {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  return Environment(std::move(entries));
}

std::optional<std::string> Environment::Get(std::string_view name) const {
  for (const std::string& entry : *entries_) {
    if (isEntryOf(entry, name)) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

std::optional<std::string> Environment::GetNonEmpty(std::string_view name) const {
  std::optional<std::string> value = Get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

uint64_t Environment::GetNumber(std::string_view name, uint64_t low, uint64_t high,
                                uint64_t fallback) const {
  const std::optional<std::string> value = Get(name);
  if (!value) return fallback;
  const std::optional<uint64_t> number = ParseDecimal(*value);
  if (!number || *number < low || *number > high) return fallback;
  return *number;
}

Environment Environment::With(std::string_view name, std::string_view value) const {
  std::vector<std::string> entries = *entries_;
  std::string entry = std::string(name) + "=" + std::string(value);
  // Only the first match is replaced, which is the one Get finds; a later duplicate stays in the
  // list.
  for (std::string& e : entries) {
    if (isEntryOf(e, name)) {
      e = std::move(entry);
      return Environment(std::move(entries));
    }
  }
  entries.push_back(std::move(entry));
  return Environment(std::move(entries));
}

std::chrono::milliseconds IdleLimit(const Environment& env) {
  // A whole positive number of seconds, of a size that a clock can hold.
  constexpr uint64_t kMaxSeconds = 100000000;
  // Converted to GetNumber's unit: 300000 ms becomes 300 s.
  const auto fallback = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(kDefaultIdleLimit).count());
  return std::chrono::seconds(env.GetNumber("TARROW_IDLE_TIMEOUT", 1, kMaxSeconds, fallback));
}

}  // namespace tarrow::utils
