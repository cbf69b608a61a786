#include "model/function_json.h"

#include "utils/json/json_list.h"

namespace tarrow::model {

namespace {

constexpr utils::RecordField<Function> kFields[] = {
    {"id", &Function::ID},
    {"slug", &Function::Slug},
    {"name", &Function::Name},
    {"status", &Function::Status},
    {"version", &Function::Version},
    {"created_at", &Function::CreatedAt},
    {"updated_at", &Function::UpdatedAt},
    {"verify_jwt", &Function::VerifyJWT},
    {"import_map", &Function::ImportMap},
    {"entrypoint_path", &Function::EntrypointPath},
    {"import_map_path", &Function::ImportMapPath},
    {"ezbr_sha256", &Function::EzbrSha256},
};

std::string misfitText(const utils::ListMisfit& m) {
  return utils::CannotDecode(m, "functions", "function", /*numberAsWritten=*/true);
}

// A value that does not fit is remembered and the reading goes on to the end, so that malformed
// JSON further on is reported in preference, as a syntax error concerns the whole body.
constexpr utils::RecordListRules kRules{misfitText, /*syntaxFirst=*/true};

}  // namespace

Result<std::vector<Function>> DecodeFunctions(std::string_view body) {
  return utils::ReadRecordList<Function>(body, kFields, kRules);
}

Status ForEachFunction(std::string_view body, const std::function<void(size_t)>& counted,
                       const std::function<void(Function&&)>& each) {
  return utils::ForEachRecord<Function>(body, kFields, kRules, counted, each);
}

}  // namespace tarrow::model
