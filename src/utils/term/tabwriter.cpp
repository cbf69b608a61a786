#include "utils/term/tabwriter.h"

#include <algorithm>
#include <vector>

#include "utils/base/text.h"

namespace tarrow::utils {

namespace {

struct Line {
  // Every cell of the line; all but the last were ended by a tab.
  std::vector<std::string_view> cells;
  // The width of the column each tab-ended cell belongs to.
  std::vector<size_t> widths;
  bool newline = false;

  size_t columns() const { return cells.size() - 1; }
};

std::vector<Line> splitLines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    Line line;
    const size_t end = text.find('\n');
    line.newline = end != std::string_view::npos;
    const std::string_view body = text.substr(0, end);
    line.cells = Split(body, '\t');
    line.widths.assign(line.columns(), 0);
    text.remove_prefix(line.newline ? end + 1 : text.size());
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

TabWriter::TabWriter(std::ostream& out, size_t minWidth, size_t padding, char padChar)
    : out_(out), minWidth_(minWidth), padding_(padding), padChar_(padChar) {}

void TabWriter::Write(std::string_view text) { buffer_.append(text); }

size_t TabWriter::Width(std::string_view cell) { return RuneCount(cell); }

void TabWriter::Flush() {
  std::vector<Line> lines = splitLines(buffer_);

  // Column c of lines [lo, hi) is laid out block by block; each block then lays out column c+1
  // of its own lines. Kept on an explicit stack: a line with many thousand tabs nests that deep.
  struct Span {
    size_t lo, hi, column;
  };
  std::vector<Span> pending{{0, lines.size(), 0}};
  while (!pending.empty()) {
    const Span span = pending.back();
    pending.pop_back();
    for (size_t i = span.lo; i < span.hi;) {
      if (lines[i].columns() <= span.column) {
        ++i;
        continue;
      }
      size_t width = minWidth_;
      size_t j = i;
      for (; j < span.hi && lines[j].columns() > span.column; ++j) {
        width = std::max(width, Width(lines[j].cells[span.column]) + padding_);
      }
      for (size_t k = i; k < j; ++k) lines[k].widths[span.column] = width;
      pending.push_back({i, j, span.column + 1});
      i = j;
    }
  }

  std::string out;
  for (const Line& line : lines) {
    for (size_t c = 0; c < line.columns(); ++c) {
      out.append(line.cells[c]);
      out.append(line.widths[c] - Width(line.cells[c]), padChar_);
    }
    out.append(line.cells.back());
    if (line.newline) out += '\n';
  }
  out_ << out;
  out_.flush();
  buffer_.clear();
}

}  // namespace tarrow::utils
