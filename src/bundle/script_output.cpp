/*
 * Turns what the extraction script prints into typed results. ReadAnswerFrame measures one answer
 * from its header line, without copying or consuming the texts, so a caller can repeat it on the
 * same stream once more bytes have come. ReadExtractionOutput hands a JSON list of files to the
 * generic record reader, together with the member table and error wording set up here. Neither
 * keeps state between calls.
 */
#include "bundle/script_output.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

#include "utils/json/json_list.h"

namespace tarrow::bundle {

namespace {

constexpr utils::RecordField<model::DownloadedFile> kFields[] = {
    {"name", &model::DownloadedFile::Name},
    {"content", &model::DownloadedFile::Content},
};

std::string_view found(utils::JSONKind kind) {
  switch (kind) {
    case utils::JSONKind::Bool:
      return "a boolean";
    case utils::JSONKind::Number:
      return "a number";
    case utils::JSONKind::String:
      return "a string";
    case utils::JSONKind::Object:
      return "an object";
    case utils::JSONKind::Array:
      return "an array";
    case utils::JSONKind::Null:
      break;  // null always fits
  }
  return "null";
}

std::string misfitText(const utils::ListMisfit& m) {
  switch (m.place) {
    case utils::ListMisfit::Place::List:
      return "expected an array of files, found " + std::string(found(m.kind));
    case utils::ListMisfit::Place::Record:
      return "expected a file object, found " + std::string(found(m.kind));
    case utils::ListMisfit::Place::Member:
      break;
  }
  return "expected text for member \"" + std::string(m.key) + "\", found " +
         std::string(found(m.kind));
}

// The script's output is ours: the first thing that does not fit ends the reading.
constexpr utils::RecordListRules kRules{misfitText, /*syntaxFirst=*/false};

// The length is spelled out because the tag begins with a zero byte, at which a view built from
// the bare literal would end, empty.
constexpr std::string_view kAnswerTag{"\0answer ", 8};
// Four numbers of at most 20 digits with their spaces, and the line feed.
constexpr size_t kMaxHeader = kAnswerTag.size() + size_t{4} * 21 + 1;

// The decimal number at the head of text (digits only, at most 20), then the one byte that must
// follow it; nullopt when it is not there.
std::optional<uint64_t> number(std::string_view& text, char after) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > 20 || digits >= text.size() || text[digits] != after) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + digits, value);
  // Twenty digits can exceed 64 bits; from_chars then reports an error, not a wrapped value.
  if (ec != std::errc() || end != text.data() + digits) return std::nullopt;
  // The delimiter goes too, so that calls chain: "0 1 12 0\n" becomes "1 12 0\n".
  text.remove_prefix(digits + 1);
  return value;
}

}  // namespace

FrameRead ReadAnswerFrame(std::string_view stream, size_t maxTexts) {
  using State = FrameRead::State;
  FrameRead read;
  // Only as much of the tag as has come is compared: an empty stream passes and ends as Partial
  // below, a wrong first byte is Broken at once.
  const size_t tag = std::min(stream.size(), kAnswerTag.size());
  if (stream.substr(0, tag) != kAnswerTag.substr(0, tag)) return {State::Broken, {}};
  const size_t eol = stream.find('\n', kAnswerTag.size());
  if (eol == std::string_view::npos) {
    // With no line feed yet, 92 bytes may still grow into a header; 93 (8 + 84 + 1) may not.
    return {stream.size() < kMaxHeader ? State::Partial : State::Broken, {}};
  }
  if (eol + 1 > kMaxHeader) return {State::Broken, {}};
  std::string_view fields = stream.substr(kAnswerTag.size(), eol + 1 - kAnswerTag.size());
  const auto status = number(fields, ' ');
  const auto ending = number(fields, ' ');
  const auto outSize = number(fields, ' ');
  const auto errSize = number(fields, '\n');
  if (!status || !ending || !outSize || !errSize || !fields.empty() || *status > 255 ||
      *ending > 1) {
    return {State::Broken, {}};
  }
  // Subtracting avoids a sum that could wrap, and the first test keeps the difference from going
  // below zero. With a limit of 100 and 60 bytes of output, 41 of diagnostics are too many.
  if (*outSize > maxTexts || *errSize > maxTexts - *outSize) return {State::TooLarge, {}};
  read.frame.status = static_cast<int>(*status);
  read.frame.ending = *ending == 1;
  read.frame.headerSize = eol + 1;
  read.frame.outSize = static_cast<size_t>(*outSize);
  read.frame.errSize = static_cast<size_t>(*errSize);
  // A Partial result from here already carries the sizes: "\0answer 0 0 5 0\n" is 16 bytes, so the
  // answer is Complete at 21.
  read.state = stream.size() < read.frame.size() ? State::Partial : State::Complete;
  return read;
}

Result<std::vector<model::DownloadedFile>> ReadExtractionOutput(std::string_view output) {
  return utils::ReadRecordList<model::DownloadedFile>(output, kFields, kRules);
}

}  // namespace tarrow::bundle
