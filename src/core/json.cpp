/*
 * Parses JSON text into an order-preserving document, reads typed fields out of it and words the
 * errors. Both parsers share one routine, which tries the fast reader and, when that declines,
 * reads the text again with a builder driven by the library's parser events. Field access comes in
 * two families over one lookup: the read functions return an error naming the key, the get
 * functions return nullopt. Both use the same integer conversion and so the same range rule.
 */
#include "core/json.h"

#include "core/json_fast_read.h"

#include <limits>
#include <utility>
#include <vector>

namespace qedrin {
namespace {

// Builds the document itself so that repeated keys and the depth limit are
// seen while reading; the library's own DOM builder can do neither.
class DomBuilder {
 public:
  DomBuilder(bool reject_duplicates, std::size_t max_depth)
      : reject_duplicates_(reject_duplicates), max_depth_(max_depth) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return put(Json(v)); }
  bool string(Json::string_t& v) { return put(Json(std::move(v))); }
  // The library's handler interface asks for this function; JSON text has no binary values.
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(Json::string_t& k) {
    // A key arrives only inside an open object, so the stack is not empty here. The repeat is
    // refused before its value is read.
    if (reject_duplicates_ && stack_.back()->contains(k)) return fail("duplicate field `" + k + "`");
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) {
      std::string what = ex.what();
      // Drop the library's "[json.exception.parse_error.101] " tag.
      if (!what.empty() && what.front() == '[') {
        // The tag ends at the first "] "; erasing up to two characters past that position removes
        // the bracket and the blank too.
        const auto end = what.find("] ");
        if (end != std::string::npos) what.erase(0, end + 2);
      }
      error_ = std::move(what);
    }
    return false;
  }

  Json& root() { return root_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Places a value and answers where it now lives.
  Json* place(Json&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json* top = stack_.back();
    if (top->is_array()) {
      top->push_back(std::move(v));
      return &top->back();
    }
    // operator[] adds a member for a new key and finds the old one for a repeated key, so a repeat
    // keeps its first position and takes the last value.
    Json& slot = (*top)[key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(Json&& v) {
    place(std::move(v));
    return true;
  }

  bool open(Json&& container) {
    // With max_depth 2, "[[1]]" passes, but the third bracket of "[[[1]]]" finds two entries on
    // the stack, and 2 + 1 > 2 refuses it.
    if (stack_.size() + 1 > max_depth_) return fail("nesting deeper than " + std::to_string(max_depth_) + " levels");
    // The stacked pointers stay valid because only the innermost container grows: a parent gets
    // its next member after the child has been popped.
    stack_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    stack_.pop_back();
    return true;
  }

  bool reject_duplicates_;
  std::size_t max_depth_;
  Json root_;
  std::vector<Json*> stack_;
  std::string key_;
  std::string error_;
};

Result<Json> parse_with(std::string_view text, bool reject_duplicates, std::size_t max_depth) {
  // An empty result means declined, not invalid. The text is then read again from its start, and
  // the second reader decides and supplies the error text.
  if (auto quick = read_json_fast(text, reject_duplicates, max_depth)) return std::move(*quick);
  try {
    DomBuilder builder(reject_duplicates, max_depth);
    // The final true makes the library refuse text left over after the value.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return std::move(builder.root());
  } catch (const std::exception& e) {
    return err(e.what());
  }
}

// The pointer leads into `obj`, so it is good only while `obj` lives unchanged. nullptr covers
// both a value that is not an object and an absent key.
const Json* find_member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

std::string key_text(std::string_view key) { return "`" + std::string(key) + "`"; }

Error wrong_type(std::string_view key, const char* expected) {
  return err("invalid type for field " + key_text(key) + ": expected " + expected);
}

// Looks up a member of a strict document; errors name the key.
Result<const Json*> member(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return err("expected an object holding field " + key_text(key));
  const Json* v = find_member(obj, key);
  if (!v) return err("missing field " + key_text(key));
  return v;
}

}  // namespace

std::string dump_reply(const Json& reply) { return to_json_text(reply); }

Result<Json> parse_strict(std::string_view text, std::size_t max_depth) { return parse_with(text, true, max_depth); }

Result<Json> parse_lenient(std::string_view text, std::size_t max_depth) { return parse_with(text, false, max_depth); }

std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    // The writer's own shortest form, so 42.5 reads "42.5" and 1e300 "1e+300".
    case Json::value_t::number_float:
      return "floating point `" + to_json_text(v) + "`";
    case Json::value_t::string:
      return "string " + to_json_text(v);
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  // Only a discarded value breaks out of the switch and gets here.
  return "unit value";
}

Error invalid_type(const Json& v, std::string_view expected) {
  return err("invalid type: " + describe_json_value(v) + ", expected " + std::string(expected));
}

std::optional<std::int64_t> json_as_int64(const Json& value) {
  // The library's is_number_integer() is also true for unsigned values, so they are excluded here
  // and range-checked below. 9223372036854775807 still converts; one more gives nullopt.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<std::int64_t>(u);
  }
  return std::nullopt;
}

// The read functions share this shape: member() reports a non-object or a missing key, then the
// type check reports a mismatch. A null member counts as present and fails as a wrong type.
Result<std::string> read_string(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  if (!(*m)->is_string()) return wrong_type(key, "a string");
  return (*m)->get<std::string>();
}

Result<std::int64_t> read_int64(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  // 5.0 is held as a double and is refused, as is an unsigned value past the int64 limit; both get
  // the same message.
  if (auto v = json_as_int64(**m)) return *v;
  return wrong_type(key, "a 64-bit integer");
}

Result<double> read_double(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  if (!(*m)->is_number()) return wrong_type(key, "a number");
  // Integers are accepted and converted, so one beyond 2^53 may come back rounded.
  return (*m)->get<double>();
}

Result<bool> read_bool(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  if (!(*m)->is_boolean()) return wrong_type(key, "a boolean");
  return (*m)->get<bool>();
}

Result<Json> read_array(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  if (!(*m)->is_array()) return wrong_type(key, "an array");
  // Copies the whole array, so the result does not depend on how long `obj` lives.
  return **m;
}

Result<Json> read_object(const Json& obj, std::string_view key) {
  auto m = member(obj, key);
  if (!m) return std::move(m).take_error();
  if (!(*m)->is_object()) return wrong_type(key, "an object");
  return **m;
}

std::optional<std::string> get_string(const Json& obj, std::string_view key) {
  const Json* v = find_member(obj, key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<std::int64_t> get_int64(const Json& obj, std::string_view key) {
  const Json* v = find_member(obj, key);
  return v ? json_as_int64(*v) : std::nullopt;
}

std::optional<double> get_double(const Json& obj, std::string_view key) {
  const Json* v = find_member(obj, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

std::optional<bool> get_bool(const Json& obj, std::string_view key) {
  const Json* v = find_member(obj, key);
  if (!v || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

}  // namespace qedrin
