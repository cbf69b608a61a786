#include "utils/json/json_list.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "utils/base/text.h"
#include "utils/json/json.h"

namespace tarrow::utils {

namespace {

std::string_view kindName(JSONKind kind) {
  switch (kind) {
    case JSONKind::Null:
      return "null";
    case JSONKind::Bool:
      return "bool";
    case JSONKind::Number:
      return "number";
    case JSONKind::String:
      return "string";
    case JSONKind::Object:
      return "object";
    case JSONKind::Array:
      break;
  }
  return "array";
}

std::optional<size_t> findField(std::span<const FieldRule> fields, std::string_view key) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (EqualFoldASCII(fields[i].name, key)) return i;
  }
  return std::nullopt;
}

// Walks the events of the list. Values passed over (members of other names, whatever they hold)
// are counted through by depth.
class ListHandler : public JSONHandler {
 public:
  ListHandler(std::span<const FieldRule> fields, const RecordListRules& rules, RecordListSink& sink)
      : fields_(fields), rules_(rules), sink_(sink) {}

  const std::string& misfit() const { return misfit_; }

  bool null() override {
    if (skipping()) return true;
    switch (level_) {
      case Level::Top:
        level_ = Level::Done;  // null is the empty list
        break;
      case Level::Element:
        sink_.Add();  // a null element is an empty record
        break;
      case Level::Member:
        level_ = Level::Key;  // a null member leaves the field alone
        break;
      default:
        break;  // the parser never reports a value elsewhere
    }
    return true;
  }
  bool boolean(bool val) override {
    if (skipping()) return true;
    return fitted(JSONKind::Bool, {}, [&](size_t f) {
      if (fields_[f].type != FieldType::Bool) return false;
      sink_.SetBool(f, val);
      return true;
    });
  }
  bool number_integer(number_integer_t val) override {
    return integer(static_cast<int64_t>(val), std::to_string(val));
  }
  bool number_unsigned(number_unsigned_t val) override {
    // Beyond the int64 range, no integer field can take it.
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
    if (skipping()) return true;
    return fitted(JSONKind::String, {}, [&](size_t f) {
      if (fields_[f].type != FieldType::Text) return false;
      sink_.Text(f) = std::move(val);
      return true;
    });
  }
  bool start_object(std::size_t) override {
    if (entering()) return true;
    if (level_ == Level::Element) {
      sink_.Add();
      level_ = Level::Key;
      return true;
    }
    return fitted(JSONKind::Object, {}, [](size_t) { return false; });
  }
  bool start_array(std::size_t) override {
    if (entering()) return true;
    if (level_ == Level::Top) {
      level_ = Level::Element;
      return true;
    }
    return fitted(JSONKind::Array, {}, [](size_t) { return false; });
  }
  bool key(string_t& val) override {
    if (depth_ > 0 || stopped_) return true;
    field_ = findField(fields_, val);
    key_ = val;
    level_ = Level::Member;
    return true;
  }
  bool end_object() override { return leave(Level::Element); }
  bool end_array() override { return leave(Level::Done); }

 private:
  enum class Level { Top, Element, Key, Member, Done };

  // True while inside a value passed over, after a misfit that lets the parse go on, and for the
  // value of a member of another name (a scalar; containers are counted by entering).
  bool skipping() {
    if (depth_ > 0 || stopped_) return true;
    if (level_ == Level::Member && !field_) {
      level_ = Level::Key;
      return true;
    }
    return false;
  }
  bool entering() {
    if (stopped_) return true;
    if (depth_ > 0) {
      ++depth_;
      return true;
    }
    if (level_ == Level::Member && !field_) {
      level_ = Level::Key;
      depth_ = 1;
      return true;
    }
    return false;
  }
  bool leave(Level after) {
    if (stopped_) return true;
    if (depth_ > 0) {
      --depth_;
    } else {
      level_ = after;  // a record closes into the list, the list into the end
    }
    return true;
  }

  // A value that is not null and not an opening list or record: into the field at hand if store
  // takes it, a misfit otherwise.
  template <class Store>
  bool fitted(JSONKind kind, std::string_view number, Store store) {
    ListMisfit m{};
    m.kind = kind;
    m.number = number;
    switch (level_) {
      case Level::Member:
        level_ = Level::Key;
        if (store(*field_)) return true;
        m.place = ListMisfit::Place::Member;
        m.key = key_;
        m.field = fields_[*field_].name;
        m.type = fields_[*field_].type;
        m.record = sink_.Size();
        break;
      case Level::Top:
        m.place = ListMisfit::Place::List;
        break;
      default:
        m.place = ListMisfit::Place::Record;
        m.record = sink_.Size() + 1;
        break;
    }
    return misfitted(m);
  }

  bool integer(std::optional<int64_t> val, const std::string& raw) {
    if (skipping()) return true;
    return fitted(JSONKind::Number, raw, [&](size_t f) {
      if (!val) return false;
      if (fields_[f].type == FieldType::Int64 ||
          (fields_[f].type == FieldType::Int32 && *val >= std::numeric_limits<int32_t>::min() &&
           *val <= std::numeric_limits<int32_t>::max())) {
        sink_.SetInteger(f, *val);
        return true;
      }
      return false;
    });
  }

  bool misfitted(const ListMisfit& m) {
    std::string text = rules_.misfit(m);
    if (!rules_.syntaxFirst) return Fail(std::move(text));
    misfit_ = std::move(text);
    stopped_ = true;
    return true;
  }

  std::span<const FieldRule> fields_;
  const RecordListRules& rules_;
  RecordListSink& sink_;
  Level level_ = Level::Top;
  std::optional<size_t> field_;  // the field of the member at hand; none for other names
  std::string key_;              // the member name at hand, as written
  size_t depth_ = 0;             // nesting inside a value passed over
  bool stopped_ = false;         // a misfit was kept; the rest is only checked for syntax
  std::string misfit_;
};

// The common shape read in one pass: an array of objects whose members all carry a table name
// exactly and a text value. Anything else (other shapes, names in another case, invalid UTF-8,
// lone surrogates, syntax errors) gives false, and the general reader takes over from the start;
// the difference shows on outputs of many megabytes, which the general reader first copies whole.
class FastTextList {
 public:
  FastTextList(std::string_view in, std::span<const FieldRule> fields, RecordListSink& sink)
      : in_(in), fields_(fields), sink_(sink) {}

  bool Read() {
    if (!take('[')) return false;
    if (!take(']')) {
      do {
        if (!take('{')) return false;
        sink_.Add();
        if (!take('}')) {
          do {
            std::string key;
            if (!text(key) || !take(':')) return false;
            const auto field = std::find_if(fields_.begin(), fields_.end(),
                                            [&](const FieldRule& f) { return f.name == key; });
            if (field == fields_.end() || !text(sink_.Text(field - fields_.begin()))) return false;
          } while (take(','));
          if (!take('}')) return false;
        }
      } while (take(','));
      if (!take(']')) return false;
    }
    skipSpace();
    return pos_ == in_.size();
  }

 private:
  void skipSpace() {
    while (pos_ < in_.size() &&
           (in_[pos_] == ' ' || in_[pos_] == '\n' || in_[pos_] == '\t' || in_[pos_] == '\r')) {
      ++pos_;
    }
  }
  bool take(char c) {
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  static int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  bool hex4(uint32_t& v) {
    if (in_.size() - pos_ < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hexDigit(in_[pos_++]);
      if (d < 0) return false;
      v = v << 4 | static_cast<uint32_t>(d);
    }
    return true;
  }
  // A quoted string into out (replacing what it held).
  bool text(std::string& out) {
    if (!take('"')) return false;
    out.clear();
    for (;;) {
      size_t run = pos_;
      while (run < in_.size()) {
        const unsigned char c = static_cast<unsigned char>(in_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        if (c >= 0x80) {
          size_t len = 0;
          if (DecodeRune(in_, run, len) == 0xFFFD && len == 1) return false;
          run += len;
        } else {
          ++run;
        }
      }
      out.append(in_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= in_.size() || static_cast<unsigned char>(in_[pos_]) < 0x20) return false;
      if (in_[pos_++] == '"') return true;
      if (pos_ >= in_.size()) return false;
      const char e = in_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            uint32_t low = 0;
            if (in_.substr(pos_, 2) != "\\u") return false;
            pos_ += 2;
            if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          AppendRune(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          return false;
      }
    }
  }

  std::string_view in_;
  std::span<const FieldRule> fields_;
  RecordListSink& sink_;
  size_t pos_ = 0;
};

}  // namespace

std::string_view FieldTypeName(FieldType type) {
  switch (type) {
    case FieldType::Text:
      return "string";
    case FieldType::Int32:
      return "int32";
    case FieldType::Int64:
      return "int64";
    case FieldType::Bool:
      break;
  }
  return "bool";
}

std::string CannotDecode(const ListMisfit& m, std::string_view records, std::string_view record,
                         bool numberAsWritten) {
  std::string s = "cannot decode ";
  s += kindName(m.kind);
  switch (m.place) {
    case ListMisfit::Place::List:
      s.append(" into a list of ").append(records);
      break;
    case ListMisfit::Place::Record:
      s.append(" into ").append(record).append(" #").append(std::to_string(m.record));
      break;
    case ListMisfit::Place::Member:
      if (numberAsWritten && m.kind == JSONKind::Number) s.append(" ").append(m.number);
      s.append(" into field \"").append(m.field).append("\" of type ");
      s.append(FieldTypeName(m.type)).append(" (").append(record).append(" #");
      s.append(std::to_string(m.record)).append(")");
      break;
  }
  return s;
}

bool ReadFastTextList(std::string_view text, std::span<const FieldRule> fields,
                      RecordListSink& sink) {
  return FastTextList(text, fields, sink).Read();
}

Status ReadRecordListGeneral(std::string_view text, std::span<const FieldRule> fields,
                             const RecordListRules& rules, RecordListSink& sink) {
  ListHandler handler(fields, rules, sink);
  if (Status st = ParseJSONEvents(text, handler); !st.ok()) return st;
  if (!handler.misfit().empty()) return Error(handler.misfit());
  return {};
}

Status ReadRecordListInto(std::string_view text, std::span<const FieldRule> fields,
                          const RecordListRules& rules, RecordListSink& sink, ListReader* took) {
  const bool allText = std::all_of(fields.begin(), fields.end(),
                                   [](const FieldRule& f) { return f.type == FieldType::Text; });
  if (allText) {
    if (ReadFastTextList(text, fields, sink)) {
      if (took != nullptr) *took = ListReader::Fast;
      return {};
    }
    sink.Clear();
  }
  if (took != nullptr) *took = ListReader::General;
  return ReadRecordListGeneral(text, fields, rules, sink);
}

Status ReadRecordListWith(ListReader reader, std::string_view text,
                          std::span<const FieldRule> fields, const RecordListRules& rules,
                          RecordListSink& sink) {
  if (reader == ListReader::General) return ReadRecordListGeneral(text, fields, rules, sink);
  if (ReadFastTextList(text, fields, sink)) return {};
  return Error("the list changed between two readings");  // the same text: never
}

}  // namespace tarrow::utils
