/*
 * Replays terminal output into a grid of cells, then joins the rows into text without trailing
 * spaces. At each position the known escape sequences are tried first, then line controls, and
 * what remains is written as a cell at the cursor. A pending wrap carries a full last column over
 * to the next character.
 */
#include "e2e/pty.h"

#include <algorithm>

namespace tarrow::test {

std::string Screen(std::string_view bytes, size_t width) {
  std::vector<std::vector<std::string>> lines(1);
  size_t row = 0, col = 0;
  bool pendingWrap = false;
  for (size_t i = 0; i < bytes.size();) {
    if (bytes.substr(i, 4) == "\x1b[2K") {
      lines[row].assign(lines[row].size(), " ");
      i += 4;
      continue;
    }
    if (bytes.substr(i, 3) == "\x1b[J") {
      if (lines[row].size() > col) lines[row].resize(col);
      lines.resize(row + 1);
      i += 3;
      continue;
    }
    if (bytes.substr(i, 2) == "\x1b[") {
      size_t j = i + 2, n = 0;
      while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9')
        n = n * 10 + (bytes[j++] - '0');
      if (j < bytes.size() && bytes[j] == 'A') {
        // Clamping to the current row keeps the unsigned subtraction from wrapping: from row 1,
        // ESC[5A lands on row 0.
        row -= std::min(row, n);
        i = j + 1;
        continue;
      }
    }
    const char c = bytes[i];
    if (c == '\r' || c == '\n') {
      col = 0;
      pendingWrap = false;
      if (c == '\n' && ++row == lines.size()) lines.emplace_back();
      ++i;
      continue;
    }
    size_t len = 1;
    // UTF-8 continuation bytes start with the bits 10, so they join their lead byte in one cell.
    while (i + len < bytes.size() && (static_cast<unsigned char>(bytes[i + len]) & 0xC0) == 0x80) {
      ++len;
    }
    if (pendingWrap) {
      pendingWrap = false;
      col = 0;
      if (++row == lines.size()) lines.emplace_back();
    }
    auto& line = lines[row];
    if (line.size() <= col) line.resize(col + 1, " ");
    line[col] = std::string(bytes.substr(i, len));
    if (width > 0 && col + 1 == width) {
      pendingWrap = true;
    } else {
      ++col;
    }
    i += len;
  }
  std::string out;
  for (size_t r = 0; r < lines.size(); ++r) {
    std::string text;
    for (const auto& cell : lines[r]) text += cell;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    if (r + 1 < lines.size()) out += '\n';
  }
  return out;
}

}  // namespace tarrow::test
