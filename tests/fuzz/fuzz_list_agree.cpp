// The fast list reader and the general one agree: wherever the fast one takes the text, the
// general one reads the same records from it.
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "utils/json/json_list.h"

namespace {

using tarrow::utils::FieldRule;
using tarrow::utils::FieldType;

class Records : public tarrow::utils::RecordListSink {
 public:
  explicit Records(size_t fields) : fields_(fields) {}
  std::vector<std::vector<std::string>> records;
  void Add() override { records.emplace_back(fields_); }
  size_t Size() const override { return records.size(); }
  void Clear() override { records.clear(); }
  std::string& Text(size_t field) override { return records.back().at(field); }
  void SetInteger(size_t, int64_t) override { std::abort(); }  // the fields are all text
  void SetBool(size_t, bool) override { std::abort(); }

 private:
  size_t fields_;
};

std::string misfit(const tarrow::utils::ListMisfit& m) {
  return tarrow::utils::CannotDecode(m, "records", "record", true);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = tarrow::fuzz::asText(data, size);
  static constexpr FieldRule kFields[] = {
      {"name", FieldType::Text}, {"slug", FieldType::Text}, {"id", FieldType::Text}};
  Records fast(std::size(kFields));
  if (!tarrow::utils::ReadFastTextList(text, kFields, fast)) return 0;
  Records general(std::size(kFields));
  const tarrow::utils::RecordListRules rules{misfit, true};
  const auto st = tarrow::utils::ReadRecordListGeneral(text, kFields, rules, general);
  if (!st.ok() || general.records != fast.records) __builtin_trap();
  return 0;
}
