// Reading "a JSON list of records": null (no records) or an array whose elements are objects (or
// null, an empty record). Each object's members are matched to a table of fields by name without
// regard to the case of ASCII letters; members of other names are passed over whatever they
// hold; a null member leaves its field alone; a later member of the same name wins. What does
// not fit is worded by the list's own rules, so that every list keeps its messages.
//
//   constexpr utils::RecordField<Secret> kFields[] = {{"name", &Secret::Name}, ...};
//   auto secrets = utils::ReadRecordList<Secret>(body, kFields, rules);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "utils/base/result.h"

namespace tarrow::utils {

enum class JSONKind { Null, Bool, Number, String, Object, Array };

// The type of a record field, as the messages name it.
enum class FieldType { Text, Int32, Int64, Bool };
std::string_view FieldTypeName(FieldType type);  // "string", "int32", "int64", "bool"

// A value that does not fit where it was found.
struct ListMisfit {
  enum class Place {
    List,    // the whole value is no list
    Record,  // an element is no record
    Member,  // a member's value does not fit its field
  };
  Place place;
  JSONKind kind;
  std::string_view number;           // a number as written, for kind Number
  std::string_view key;              // Member: the member name as the document spells it
  std::string_view field;            // Member: the field's name in the table
  FieldType type = FieldType::Text;  // Member: the field's type
  size_t record = 0;                 // Record: the element's place (from 1); Member: its record's
};

struct RecordListRules {
  // The error text for a value that does not fit.
  std::string (*misfit)(const ListMisfit&);
  // When set, the first misfit is kept and the whole text still read, so that malformed JSON
  // further on is reported instead (a syntax error concerns the whole body); otherwise the
  // reading stops at the first misfit.
  bool syntaxFirst = false;
};

// "cannot decode <kind> into a list of <records>", "... into <record> #N", "... into field
// "<field>" of type <type> (<record> #N)": the wording most lists share. With numberAsWritten a
// number that does not fit its field is shown ("number 1.5").
std::string CannotDecode(const ListMisfit& m, std::string_view records, std::string_view record,
                         bool numberAsWritten);

// What the reader needs to know of a field, and how the records are built.
struct FieldRule {
  std::string_view name;  // in lower case
  FieldType type;
};

class RecordListSink {
 public:
  virtual ~RecordListSink() = default;
  virtual void Add() = 0;  // a new empty record at the end
  virtual size_t Size() const = 0;
  virtual void Clear() = 0;
  // The fields of the last record; the reader calls each only for a field of its type.
  virtual std::string& Text(size_t field) = 0;
  virtual void SetInteger(size_t field, int64_t value) = 0;  // within the field's range
  virtual void SetBool(size_t field, bool value) = 0;
};

// Which of the two readers below took a list.
enum class ListReader { Fast, General };

// The list in text into sink, by the rules. A list whose fields are all text is first tried on a
// fast path that takes the common shape (an array of objects with known members and text values,
// valid UTF-8) without the general parser; anything else is read by the general one, with the
// same result (the sink cleared in between). When took is given, it is told which reader took
// the list.
Status ReadRecordListInto(std::string_view text, std::span<const FieldRule> fields,
                          const RecordListRules& rules, RecordListSink& sink,
                          ListReader* took = nullptr);

// The two readers behind ReadRecordListInto, which must agree wherever the fast one takes the
// text (a fuzz target checks it). The fast one takes only fields of type Text and gives false for
// anything outside the common shape, its sink then holding part of the list.
bool ReadFastTextList(std::string_view text, std::span<const FieldRule> fields,
                      RecordListSink& sink);
Status ReadRecordListGeneral(std::string_view text, std::span<const FieldRule> fields,
                             const RecordListRules& rules, RecordListSink& sink);

// The list read again by the reader that took it before, which takes it whole: the sink gets
// each record once.
Status ReadRecordListWith(ListReader reader, std::string_view text,
                          std::span<const FieldRule> fields, const RecordListRules& rules,
                          RecordListSink& sink);

template <class Record>
struct RecordField {
  using Member =
      std::variant<std::string Record::*, int32_t Record::*, int64_t Record::*, bool Record::*>;
  std::string_view name;  // in lower case
  Member member;
};

// Fills the fields of the record last() names, by the table.
template <class Record>
class RecordSinkOf : public RecordListSink {
 public:
  explicit RecordSinkOf(std::span<const RecordField<Record>> f) : fields_(f) {}
  std::string& Text(size_t field) override { return last().*std::get<0>(fields_[field].member); }
  void SetInteger(size_t field, int64_t value) override {
    const auto& m = fields_[field].member;
    if (m.index() == 1) {
      last().*std::get<1>(m) = static_cast<int32_t>(value);
    } else {
      last().*std::get<2>(m) = value;
    }
  }
  void SetBool(size_t field, bool value) override {
    last().*std::get<3>(fields_[field].member) = value;
  }

  static std::vector<FieldRule> Rules(std::span<const RecordField<Record>> fields) {
    std::vector<FieldRule> rules;
    rules.reserve(fields.size());
    for (const auto& f : fields)
      rules.push_back({f.name, static_cast<FieldType>(f.member.index())});
    return rules;
  }

 protected:
  virtual Record& last() = 0;

 private:
  std::span<const RecordField<Record>> fields_;
};

template <class Record>
Result<std::vector<Record>> ReadRecordList(std::string_view text,
                                           std::span<const RecordField<Record>> fields,
                                           const RecordListRules& rules) {
  class Sink : public RecordSinkOf<Record> {
   public:
    using RecordSinkOf<Record>::RecordSinkOf;
    std::vector<Record> records;
    void Add() override { records.emplace_back(); }
    size_t Size() const override { return records.size(); }
    void Clear() override { records.clear(); }

   private:
    Record& last() override { return records.back(); }
  };

  Sink sink(fields);
  if (Status st = ReadRecordListInto(text, Sink::Rules(fields), rules, sink); !st.ok()) {
    return st.error();
  }
  return std::move(sink.records);
}

// The records of a list one at a time, however many it holds: the list is read whole first, to be
// checked and counted (its error when it fails, and nothing handed on), counted is told how many
// records it holds, and then each record is handed to each as it is read again. No more than one
// record is held at a time.
template <class Record>
Status ForEachRecord(std::string_view text, std::span<const RecordField<Record>> fields,
                     const RecordListRules& rules, const std::function<void(size_t)>& counted,
                     const std::function<void(Record&&)>& each) {
  class Sink : public RecordSinkOf<Record> {
   public:
    Sink(std::span<const RecordField<Record>> f, const std::function<void(Record&&)>* each)
        : RecordSinkOf<Record>(f), each_(each) {}
    void Add() override {
      handOn();
      current_ = Record{};
      ++count_;
    }
    size_t Size() const override { return count_; }
    void Clear() override {
      current_ = Record{};
      count_ = 0;
    }
    // The last record, once the list has been read.
    void Finish() { handOn(); }

   private:
    Record& last() override { return current_; }
    void handOn() {
      if (each_ != nullptr && count_ > 0) (*each_)(std::move(current_));
    }

    const std::function<void(Record&&)>* each_;
    Record current_{};
    size_t count_ = 0;
  };

  const std::vector<FieldRule> fieldRules = Sink::Rules(fields);
  Sink check(fields, nullptr);
  ListReader took = ListReader::General;
  if (Status st = ReadRecordListInto(text, fieldRules, rules, check, &took); !st.ok()) return st;
  counted(check.Size());
  // The reader that took the list takes it again, so that no record is handed on twice.
  Sink hand(fields, &each);
  if (Status st = ReadRecordListWith(took, text, fieldRules, rules, hand); !st.ok()) return st;
  hand.Finish();
  return {};
}

}  // namespace tarrow::utils
