// A column-aligning writer for tab-separated cells, used for tables on the terminal.
//
// Text is buffered until Flush. Each line is split at its tabs: every cell that a tab ends belongs
// to a column, and the cells in the same position on consecutive lines form one column block,
// which is as wide as its widest cell plus the padding (and at least the minimum width). A block
// ends at the first line that has no tab-ended cell in that position, so one short line splits a
// table in two. Cells are left-aligned and filled with the pad character up to their column's
// width; the text after the last tab of a line ends that line and is written unchanged, with no
// padding. Widths count code points, so a name in any script lines up as long as each character
// takes one terminal column. Empty columns are kept (an empty cell is padded to the full width),
// and padding is always the pad character: there is no tab-stop mode.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace tarrow::utils {

class TabWriter {
 public:
  TabWriter(std::ostream& out, size_t minWidth, size_t padding, char padChar);

  // Buffers text; nothing reaches the stream before Flush.
  void Write(std::string_view text);
  TabWriter& operator<<(std::string_view text) {
    Write(text);
    return *this;
  }

  // Lays out everything buffered since the last Flush and writes it. A final line without a
  // line break is written without one.
  void Flush();

  // The width a cell counts for in its column, padding aside: what a caller that lays out a
  // table of its own must measure to line up as this writer does.
  static size_t Width(std::string_view cell);

 private:
  std::ostream& out_;
  size_t minWidth_;
  size_t padding_;
  char padChar_;
  std::string buffer_;
};

}  // namespace tarrow::utils
