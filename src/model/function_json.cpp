#include "model/function_json.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "utils/json.h"

namespace tarrow::model {

namespace {

using TextField = std::string Function::*;
using Int32Field = int32_t Function::*;
using Int64Field = int64_t Function::*;
using BoolField = bool Function::*;
using FieldMember = std::variant<TextField, Int32Field, Int64Field, BoolField>;

// A JSON member name and the record field its value goes to.
struct MemberBinding {
  std::string_view name;
  FieldMember member;
};

constexpr MemberBinding kFields[] = {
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

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

const MemberBinding* findField(std::string_view key) {
  for (const auto& f : kFields) {
    if (equalFoldAscii(f.name, key)) return &f;
  }
  return nullptr;
}

std::string_view typeName(const FieldMember& m) {
  switch (m.index()) {
    case 0:
      return "string";
    case 1:
      return "int32";
    case 2:
      return "int64";
    default:
      return "bool";
  }
}

// Walks the events of the list. A value that does not fit is remembered and the walk goes on
// to the end, so that malformed JSON further on is reported in preference, as a syntax error
// concerns the whole body.
class FunctionListHandler : public utils::JSONHandler {
 public:
  std::vector<Function> functions;
  std::string misfit;  // the first value that did not fit, empty when all did

  bool null() override {
    if (skipValue()) return true;
    if (level_ == Level::Element) functions.emplace_back();  // a null element is an empty record
    if (level_ == Level::Member) level_ = Level::Key;        // a null member leaves the field alone
    if (level_ == Level::Top) level_ = Level::Done;          // null is the empty list
    return true;
  }
  bool boolean(bool val) override {
    if (skipValue()) return true;
    if (const auto* f = expect("bool")) {
      if (auto* m = std::get_if<BoolField>(&f->member)) {
        current().*(*m) = val;
      } else {
        misfitValue("bool", *f);
      }
    }
    return true;
  }
  bool number_integer(number_integer_t val) override { return integer(val, std::to_string(val)); }
  bool number_unsigned(number_unsigned_t val) override {
    // Beyond the int64 range, so no integer field can take it.
    if (val > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return integer(std::nullopt, std::to_string(val));
    }
    return integer(static_cast<int64_t>(val), std::to_string(val));
  }
  bool number_float(number_float_t, const string_t& raw) override {
    // A fraction or an exponent is never a whole number, whatever its value.
    return integer(std::nullopt, raw);
  }
  bool string(string_t& val) override {
    if (skipValue()) return true;
    if (const auto* f = expect("string")) {
      if (auto* m = std::get_if<TextField>(&f->member)) {
        current().*(*m) = val;
      } else {
        misfitValue("string", *f);
      }
    }
    return true;
  }
  bool start_object(std::size_t) override {
    if (skipContainer()) return true;
    if (level_ == Level::Element) {
      functions.emplace_back();
      level_ = Level::Key;
    } else if (const auto* f = expect("object")) {
      misfitValue("object", *f);
    }
    return true;
  }
  bool key(string_t& val) override {
    if (skipDepth_ > 0 || stopped()) return true;
    field_ = findField(val);
    level_ = Level::Member;
    if (field_ == nullptr) skipNext_ = true;  // members of other names are passed over
    return true;
  }
  bool end_object() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (!stopped()) level_ = Level::Element;
    return true;
  }
  bool start_array(std::size_t) override {
    if (skipContainer()) return true;
    if (level_ == Level::Top) {
      level_ = Level::Element;
    } else if (const auto* f = expect("array")) {
      misfitValue("array", *f);
    }
    return true;
  }
  bool end_array() override {
    if (skipDepth_ > 0) {
      --skipDepth_;
      return true;
    }
    if (!stopped()) level_ = Level::Done;
    return true;
  }

 private:
  enum class Level { Top, Element, Key, Member, Done, Stopped };

  bool stopped() const { return level_ == Level::Stopped; }
  Function& current() { return functions.back(); }

  // True when the scalar at hand belongs to a value being passed over.
  bool skipValue() {
    if (skipDepth_ > 0 || stopped()) return true;
    if (skipNext_) {
      skipNext_ = false;
      level_ = Level::Key;
      return true;
    }
    return false;
  }

  // True when the container starting here belongs to a value being passed over.
  bool skipContainer() {
    if (skipDepth_ > 0 || stopped()) {
      if (skipDepth_ > 0) ++skipDepth_;
      return true;
    }
    if (skipNext_) {
      skipNext_ = false;
      level_ = Level::Key;
      skipDepth_ = 1;
      return true;
    }
    return false;
  }

  // The field that the value at hand goes into, or nullptr when the value is out of place
  // (which has then been recorded).
  const MemberBinding* expect(std::string_view kind) {
    if (level_ == Level::Member) {
      level_ = Level::Key;
      return field_;
    }
    if (level_ == Level::Top) {
      stop("cannot decode " + std::string(kind) + " into a list of functions");
    } else {
      stop("cannot decode " + std::string(kind) + " into function #" +
           std::to_string(functions.size() + 1));
    }
    return nullptr;
  }

  bool integer(std::optional<int64_t> val, const std::string& raw) {
    if (skipValue()) return true;
    const auto* f = expect("number");
    if (f == nullptr) return true;
    if (auto* m64 = std::get_if<Int64Field>(&f->member); m64 && val) {
      current().*(*m64) = *val;
    } else if (auto* m32 = std::get_if<Int32Field>(&f->member);
               m32 && val && *val >= std::numeric_limits<int32_t>::min() &&
               *val <= std::numeric_limits<int32_t>::max()) {
      current().*(*m32) = static_cast<int32_t>(*val);
    } else {
      misfitValue("number " + raw, *f);
    }
    return true;
  }

  void misfitValue(const std::string& what, const MemberBinding& f) {
    stop("cannot decode " + what + " into field \"" + std::string(f.name) + "\" of type " +
         std::string(typeName(f.member)) + " (function #" + std::to_string(functions.size()) + ")");
  }

  void stop(std::string reason) {
    if (misfit.empty()) misfit = std::move(reason);
    level_ = Level::Stopped;
    skipDepth_ = 0;
  }

  Level level_ = Level::Top;
  const MemberBinding* field_ = nullptr;
  bool skipNext_ = false;
  size_t skipDepth_ = 0;
};

}  // namespace

Result<std::vector<Function>> DecodeFunctions(std::string_view body) {
  FunctionListHandler handler;
  if (auto st = utils::ParseJSONEvents(body, handler); !st.ok()) return st.error();
  if (!handler.misfit.empty()) return Error(handler.misfit);
  return std::move(handler.functions);
}

}  // namespace tarrow::model
