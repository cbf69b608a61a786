#include "utils/base/arguments.h"

#include <cstring>
#include <string_view>

namespace tarrow::utils {

namespace {

int gArgc = 0;
char** gArgv = nullptr;

// Whether prefix is what stands before a value in a flag word: "--name=", "-k", "-k=".
bool flagPrefix(std::string_view prefix) {
  if (prefix.size() < 2 || prefix[0] != '-') return false;
  if (prefix.back() == '=') return true;
  return prefix[1] != '-' && prefix.size() == 2;
}

void overwrite(char* at, size_t length) {
  std::memset(at, 0, length);
  std::memcpy(at, "***", length < 3 ? 0 : 3);
}

}  // namespace

void KeepArguments(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
}

void HideArgumentValues(const std::vector<std::string>& values) {
  for (int i = 1; i < gArgc && gArgv != nullptr; ++i) {
    char* word = gArgv[i];
    const size_t length = std::strlen(word);
    for (const std::string& value : values) {
      if (value.empty() || value.size() > length) continue;
      const size_t start = length - value.size();
      if (std::string_view(word + start, value.size()) != value) continue;
      if (start == 0 || flagPrefix(std::string_view(word, start))) {
        overwrite(word + start, value.size());
        break;
      }
    }
  }
}

}  // namespace tarrow::utils
