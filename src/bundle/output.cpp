/*
 * Reads the extraction script's JSON into downloaded files: utils::ReadRecordList does the
 * parsing, guided by a member table and by rules whose callback words a misfit.
 */
#include "bundle/output.h"

#include <string>

#include "utils/json_list.h"

namespace tarrow::bundle {

namespace {

// Ties the keys the script writes to the fields they fill.
constexpr utils::RecordField<model::DownloadedFile> kFields[] = {
    {"name", &model::DownloadedFile::Name},
    {"content", &model::DownloadedFile::Content},
};

// Null leaves the switch for the final return, which also covers a value outside the enumerators.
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

// Member is worded after the switch, the one case that uses the key.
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

}  // namespace

// Errors pass through bare; judge in extract.cpp adds the context and the raw output.
Result<std::vector<model::DownloadedFile>> ReadExtractionOutput(std::string_view output) {
  return utils::ReadRecordList<model::DownloadedFile>(output, kFields, kRules);
}

}  // namespace tarrow::bundle
