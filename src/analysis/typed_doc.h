#pragma once
// Reading JSON documents into typed records, by one set of rules:
// exactly one value (JSON white space around it), at most 127 levels,
// keys matched exactly, unknown keys skipped whatever they hold, a known
// key given twice or a required key missing refusing the whole document,
// and a record also accepted as an array of its field values.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace qedrin::analysis {

// The deepest nesting a document may have (its outer value is level 1).
inline constexpr std::size_t kMaxDocumentDepth = 127;

// One parsed JSON value. Objects keep every member in document order,
// repeats included, so the record readers can refuse a repeated field.
struct DocValue {
  enum class Kind { Null, Bool, Int, Uint, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0.0;
  std::string text;               // String
  std::vector<std::string> keys;  // Object: key i belongs to items[i]
  std::vector<DocValue> items;    // Array elements or object member values
  // Where the value ends in the text, for failure descriptions.
  std::uint32_t line = 0;
  std::uint32_t column = 0;
};

// Parses the whole text as one JSON value under the rules above.
Result<DocValue> parse_document(std::string_view text);

// "integer `5`", "string \"x\"", "map", ... for failure descriptions.
std::string describe_value(const DocValue& v);

// "invalid type: <value>, expected <what> at line L column C"
Error invalid_type(const DocValue& v, std::string_view expected);
// A failure description with the value's place appended.
Error fault_at(const DocValue& v, std::string_view message);

// Field readers used by the record readers.
Status read_text_field(const DocValue& v, std::string& out);
Status read_f64_field(const DocValue& v, double& out);
Status read_u64_field(const DocValue& v, std::uint64_t& out);

// Reads a unit-only enumeration: one of `names` as a string, or an object
// whose only key is one of them and whose value is null. Gives the index.
Result<std::size_t> read_unit_variant(const DocValue& v, std::string_view enum_name,
                                      std::initializer_list<std::string_view> names);

// One field of a record: its name, whether it may be absent (then null also
// counts as absent and `read` is not called), and how to read a present value.
struct FieldSpec {
  std::string_view name;
  bool optional;
  std::function<Status(const DocValue&)> read;
};

// Fields of the common kinds, reading into `out`.
FieldSpec text_field(std::string_view name, std::string& out);
FieldSpec optional_text_field(std::string_view name, std::optional<std::string>& out);
FieldSpec u64_field(std::string_view name, std::uint64_t& out);
FieldSpec f64_field(std::string_view name, double& out);

// Reads a record given as an object or as an array of its field values in
// order. `min_elements` is how many array elements the array form needs.
// `record_name` is the record's type name, as in "struct DiarSeg".
Status read_record(const DocValue& v, std::string_view record_name, const std::vector<FieldSpec>& fields,
                   std::size_t min_elements);

// Reads an array, each element with `read_element`; the first failing
// element refuses the whole list.
Status read_list(const DocValue& v, const std::function<Status(const DocValue&)>& read_element);

// Parses `text` as a document and reads its value with `read_value`.
template <typename ReadValue>
auto read_document(std::string_view text, ReadValue&& read_value)
    -> decltype(read_value(std::declval<const DocValue&>())) {
  auto doc = parse_document(text);
  if (!doc) return std::move(doc).take_error();
  return read_value(*doc);
}

// Reads a list of records with a value reader into a vector.
template <typename T, typename ReadValue>
Result<std::vector<T>> read_record_list(const DocValue& v, ReadValue&& read_value) {
  std::vector<T> out;
  Status st = read_list(v, [&](const DocValue& e) -> Status {
    Result<T> item = read_value(e);
    if (!item) return std::move(item).take_error();
    out.push_back(std::move(*item));
    return ok_status();
  });
  if (!st) return std::move(st).take_error();
  return out;
}

}  // namespace qedrin::analysis
