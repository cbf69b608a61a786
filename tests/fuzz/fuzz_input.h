// Small helpers the fuzz targets share: splitting one input into pieces, and a scratch file.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tarrow::fuzz {

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every NUL byte.
inline std::vector<std::string> splitNul(std::string_view text) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t at; (at = text.find('\0', start)) != std::string_view::npos; start = at + 1) {
    pieces.emplace_back(text.substr(start, at - start));
  }
  pieces.emplace_back(text.substr(start));
  return pieces;
}

// The path of this process's scratch file with that suffix in /tmp.
inline std::string scratchPath(const char* suffix) {
  return "/tmp/tarrow-fuzz-" + std::to_string(::getpid()) + suffix;
}

// A scratch file holding the bytes, for readers that take a path; removed when the run ends.
inline std::string scratchFile(std::string_view bytes, const char* suffix) {
  static std::vector<std::string> made;
  const std::string path = scratchPath(suffix);
  if (std::find(made.begin(), made.end(), path) == made.end()) {
    if (made.empty()) {
      std::atexit([] {
        for (const std::string& p : made) ::unlink(p.c_str());
      });
    }
    made.push_back(path);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
  return path;
}

}  // namespace tarrow::fuzz
