/*
 * Turns JSON text into a DocValue tree and then copies chosen values from it into typed variables.
 * The parser pulls characters through CountingIterator and reports events to TreeBuilder, which
 * stamps values with the place reached; parse_document hands out the finished tree. The readers
 * then walk that tree: read_record matches members to FieldSpec entries, whose readers check the
 * kind and write into the caller's variable. Variables filled before a failure keep what was
 * written, so a caller must not use them after an error.
 */
#include "analysis/typed_doc.h"

#include <fmt/format.h>
#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/json.h"

namespace qedrin::analysis {

namespace {

// Lets the builder see how far the parser has read, for line and column.
struct CountingIterator {
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  // Copies of one iterator share this mark, so it holds the furthest position whichever copy the
  // parser advances. Null, as in the end iterator, turns tracking off.
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    if (furthest && p > *furthest) *furthest = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& o) const { return p == o.p; }
  bool operator!=(const CountingIterator& o) const { return p != o.p; }
};

// Builds a DocValue tree from parser events, refusing too deep nesting and
// numbers that do not fit a 64-bit float.
class TreeBuilder {
 public:
  using json = nlohmann::json;

  bool null() { return put(DocValue{}); }
  bool boolean(bool b) {
    DocValue v;
    v.kind = DocValue::Kind::Bool;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(json::number_integer_t n) {
    DocValue v;
    v.kind = DocValue::Kind::Int;
    v.int_value = n;
    return put(std::move(v));
  }
  // nlohmann sends whole numbers without a minus sign here and negative ones to number_integer;
  // those too large for 64 bits arrive as floats.
  bool number_unsigned(json::number_unsigned_t n) {
    DocValue v;
    v.kind = DocValue::Kind::Uint;
    v.uint_value = n;
    return put(std::move(v));
  }
  bool number_float(json::number_float_t d, const json::string_t&) {
    // Returning false ends the parse, and error_ then becomes the message of parse_document.
    if (!std::isfinite(d)) {
      error_ = "number out of range";
      return false;
    }
    DocValue v;
    v.kind = DocValue::Kind::Float;
    v.float_value = d;
    return put(std::move(v));
  }
  bool string(json::string_t& s) {
    DocValue v;
    v.kind = DocValue::Kind::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(DocValue::Kind::Object); }
  // Held until the member's value arrives. In {"a":{"b":1}} the inner object takes "a" when it
  // opens, before "b" overwrites it.
  bool key(json::string_t& k) {
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(DocValue::Kind::Array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    std::string what = ex.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what.erase(0, p + 2);
    error_ = what;
    return false;
  }

  DocValue root;
  std::string error_;
  const char* furthest_ = nullptr;

 private:
  // Line and column of what the parser has read so far, counted on
  // incrementally (the text is walked once).
  void mark(DocValue& v) {
    for (; seen_ < furthest_; ++seen_) {
      if (*seen_ == '\n') {
        ++line_;
        column_ = 0;
      } else {
        ++column_;
      }
    }
    v.line = line_;
    v.column = column_;
  }

 public:
  void start_at(const char* begin) { seen_ = furthest_ = begin; }

 private:
  const char* seen_ = nullptr;
  std::uint32_t line_ = 1;
  std::uint32_t column_ = 0;

  bool open(DocValue::Kind kind) {
    // The stack holds the containers still open: with 126 open one more is accepted as level 127,
    // and the next is refused.
    if (stack_.size() + 1 > kMaxDocumentDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    DocValue v;
    v.kind = kind;
    // Placed in its parent while still empty, so that later events can fill it where it stands.
    DocValue* slot = place(std::move(v));
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    // A container gets its position only here, since its end is not known when it opens.
    mark(*stack_.back());
    stack_.pop_back();
    return true;
  }
  bool put(DocValue v) {
    mark(v);
    place(std::move(v));
    return true;
  }
  // Stores a value as the root or as the newest item of the innermost open container, and returns
  // its address there. For objects, keys and items grow together, which keeps key i beside item i.
  DocValue* place(DocValue v) {
    if (stack_.empty()) {
      root = std::move(v);
      return &root;
    }
    DocValue* parent = stack_.back();
    if (parent->kind == DocValue::Kind::Object) parent->keys.push_back(std::move(pending_key_));
    parent->items.push_back(std::move(v));
    return &parent->items.back();
  }

  // Pointers to the open containers, outermost first. They stay valid because a container gets no
  // further items while one of its children is open, so its vector cannot reallocate under that
  // child.
  std::vector<DocValue*> stack_;
  std::string pending_key_;
};

}  // namespace

Result<DocValue> parse_document(std::string_view text) {
  // The library would skip a byte-order mark; the rules allow only
  // blanks, tabs, line feeds and carriage returns around the value.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return err("expected value at line 1 column 1");
  TreeBuilder builder;
  bool ok = false;
  try {
    // Must come before parsing, because the iterator compares its position with the mark set here.
    builder.start_at(text.data());
    CountingIterator first{text.data(), &builder.furthest_}, last{text.data() + text.size(), nullptr};
    // sax_parse is strict by default: anything but white space after the value is an error, which
    // keeps the rule of exactly one value.
    ok = nlohmann::json::sax_parse(first, last, &builder);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  if (!ok) return err(builder.error_.empty() ? "invalid JSON" : builder.error_);
  // root is a member, so without std::move the whole tree would be copied.
  return std::move(builder.root);
}

std::string describe_value(const DocValue& v) {
  switch (v.kind) {
    case DocValue::Kind::Null:
      return describe_json_value(Json(nullptr));
    case DocValue::Kind::Bool:
      return describe_json_value(Json(v.boolean));
    case DocValue::Kind::Int:
      return describe_json_value(Json(v.int_value));
    case DocValue::Kind::Uint:
      return describe_json_value(Json(v.uint_value));
    case DocValue::Kind::Float:
      return describe_json_value(Json(v.float_value));
    case DocValue::Kind::String:
      return describe_json_value(Json(v.text));
    case DocValue::Kind::Array:
      // An empty container is enough here and saves converting the members.
      return describe_json_value(Json::array());
    case DocValue::Kind::Object:
      return describe_json_value(Json::object());
  }
  return "value";
}

Error fault_at(const DocValue& v, std::string_view message) {
  return err(fmt::format("{} at line {} column {}", message, v.line, v.column));
}

Error invalid_type(const DocValue& v, std::string_view expected) {
  return fault_at(v, fmt::format("invalid type: {}, expected {}", describe_value(v), expected));
}

Status read_text_field(const DocValue& v, std::string& out) {
  if (v.kind != DocValue::Kind::String) return invalid_type(v, "a string");
  out = v.text;
  return ok_status();
}

Status read_f64_field(const DocValue& v, double& out) {
  switch (v.kind) {
    case DocValue::Kind::Int:
      // Whole numbers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
      out = static_cast<double>(v.int_value);
      return ok_status();
    case DocValue::Kind::Uint:
      out = static_cast<double>(v.uint_value);
      return ok_status();
    case DocValue::Kind::Float:
      out = v.float_value;
      return ok_status();
    default:
      return invalid_type(v, "f64");
  }
}

Status read_u64_field(const DocValue& v, std::uint64_t& out) {
  if (v.kind == DocValue::Kind::Uint) {
    out = v.uint_value;
    return ok_status();
  }
  // Signedness of the stored kind does not matter, only the value: an Int of 7 is accepted, while
  // -7 gets the "invalid value" text below. A Float is refused even when it is whole, such as 7.0.
  if (v.kind == DocValue::Kind::Int && v.int_value >= 0) {
    out = static_cast<std::uint64_t>(v.int_value);
    return ok_status();
  }
  if (v.kind == DocValue::Kind::Int)
    return fault_at(v, fmt::format("invalid value: integer `{}`, expected u64", v.int_value));
  return invalid_type(v, "u64");
}

Result<std::size_t> read_unit_variant(const DocValue& v, std::string_view enum_name,
                                      std::initializer_list<std::string_view> names) {
  std::string listed;
  for (auto n : names) {
    if (!listed.empty()) listed += ", ";
    listed += fmt::format("`{}`", n);
  }
  // Gives the position in names, so callers depend on the order of that list. The comparison is
  // exact, including case.
  auto lookup = [&](const std::string& word) -> Result<std::size_t> {
    std::size_t i = 0;
    for (auto n : names) {
      if (n == word) return i;
      ++i;
    }
    return fault_at(v, fmt::format("unknown variant `{}`, expected one of {}", word, listed));
  };
  if (v.kind == DocValue::Kind::String) return lookup(v.text);
  if (v.kind == DocValue::Kind::Object && v.items.size() == 1) {
    // The name is checked before the value, so {"x":5} with an unknown x is reported as an unknown
    // variant and not as a wrong type.
    auto index = lookup(v.keys[0]);
    if (!index) return index;
    if (v.items[0].kind != DocValue::Kind::Null) return invalid_type(v.items[0], "unit variant");
    return index;
  }
  return invalid_type(v, fmt::format("enum {}", enum_name));
}

FieldSpec text_field(std::string_view name, std::string& out) {
  // The reader keeps a reference to out and the spec only a view of name, so both must outlive the
  // FieldSpec.
  return {name, false, [&out](const DocValue& x) { return read_text_field(x, out); }};
}

FieldSpec optional_text_field(std::string_view name, std::optional<std::string>& out) {
  return {name, true, [&out](const DocValue& x) -> Status {
            // Read into a local first, so out becomes set only after a successful read. Null never
            // gets here through read_record, which leaves out as it was.
            std::string s;
            QEDRIN_TRY_STATUS(read_text_field(x, s));
            out = std::move(s);
            return ok_status();
          }};
}

FieldSpec u64_field(std::string_view name, std::uint64_t& out) {
  return {name, false, [&out](const DocValue& x) { return read_u64_field(x, out); }};
}

FieldSpec f64_field(std::string_view name, double& out) {
  return {name, false, [&out](const DocValue& x) { return read_f64_field(x, out); }};
}

Status read_record(const DocValue& v, std::string_view record_name, const std::vector<FieldSpec>& fields,
                   std::size_t min_elements) {
  auto count_text = [&] {
    return fmt::format("{} with {} element{}", record_name, fields.size(), fields.size() == 1 ? "" : "s");
  };
  if (v.kind == DocValue::Kind::Array) {
    // With three fields and min_elements 2, arrays of two or three elements pass. Only this check
    // covers absent fields in the array form, so min_elements must reach past the last required
    // field.
    if (v.items.size() < min_elements || v.items.size() > fields.size())
      return fault_at(v, fmt::format("invalid length {}, expected {}", v.items.size(), count_text()));
    for (std::size_t i = 0; i < v.items.size(); ++i) {
      const auto& f = fields[i];
      if (f.optional && v.items[i].kind == DocValue::Kind::Null) continue;
      QEDRIN_TRY_STATUS(f.read(v.items[i]));
    }
    return ok_status();
  }
  if (v.kind != DocValue::Kind::Object) return invalid_type(v, record_name);
  // One flag per field, set even when an optional member is null, so null followed by a value
  // still counts as a duplicate.
  std::vector<bool> seen(fields.size(), false);
  for (std::size_t m = 0; m < v.items.size(); ++m) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != v.keys[m]) continue;
      // Checked before reading, so a repeat cannot overwrite the first value.
      if (seen[i]) return fault_at(v, fmt::format("duplicate field `{}`", fields[i].name));
      seen[i] = true;
      if (!(fields[i].optional && v.items[m].kind == DocValue::Kind::Null))
        QEDRIN_TRY_STATUS(fields[i].read(v.items[m]));
      break;
    }
  }
  // Reports the first missing field in the order of fields, at the place where the record ends.
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (!seen[i] && !fields[i].optional) return fault_at(v, fmt::format("missing field `{}`", fields[i].name));
  return ok_status();
}

Status read_list(const DocValue& v, const std::function<Status(const DocValue&)>& read_element) {
  if (v.kind != DocValue::Kind::Array) return invalid_type(v, "a sequence");
  for (const auto& e : v.items) QEDRIN_TRY_STATUS(read_element(e));
  return ok_status();
}

}  // namespace qedrin::analysis
