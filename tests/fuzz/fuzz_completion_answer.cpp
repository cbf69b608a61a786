// The answer a completion request reads from an instance: the first byte picks the list and the
// coding, the rest is the body. A decoded answer never passes the cap, and every name it yields
// came out of it.
#include "client/completion_names.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  using tarrow::client::CompletionList;
  static const char* const codings[] = {"br", "gzip", "identity"};
  const CompletionList list =
      (data[0] & 1) != 0 ? CompletionList::Secrets : CompletionList::Functions;
  const std::optional<std::string> coding =
      (data[0] >> 1) % 4 == 3 ? std::nullopt
                              : std::optional<std::string>(codings[(data[0] >> 1) % 4]);
  const auto names = tarrow::client::DecodeCompletionAnswer(
      list, coding, std::string(tarrow::fuzz::asText(data + 1, size - 1)));
  if (!names.ok()) return 0;
  size_t total = 0;
  for (const auto& n : names.value()) {
    total += n.name.size() + n.description.size();
    if (list == CompletionList::Secrets && !n.description.empty()) __builtin_trap();
  }
  if (total > tarrow::client::kMaxCompletionAnswer) __builtin_trap();
  return 0;
}
