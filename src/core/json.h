#pragma once
// JSON: one order-preserving document type, a compact writer, a strict reader
// for stored documents and a lenient one for model output and phone bodies.
// Nothing here throws.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qedrin {

using Json = nlohmann::ordered_json;

// The value, or JSON null when there is none.
template <typename T>
Json or_null(const std::optional<T>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Compact text, members in insertion order, UTF-8 written raw (not \u
// escaped), doubles in the shortest form that reads back equal (a whole
// number keeps ".0"). Ill-formed UTF-8 in strings is replaced by U+FFFD.
std::string to_json_text(const Json& value);

// Append one string or integer as to_json_text writes it (a string quoted,
// escaped, ill-formed UTF-8 replaced), for texts written without a document.
void append_json_string(std::string& out, std::string_view s);
void append_json_integer(std::string& out, std::int64_t v);

// The one writer of what goes to a page (replies, events, refusals): the same
// text as to_json_text, so a stored row holding bytes that are not UTF-8 still
// answers, with U+FFFD in their place.
std::string dump_reply(const Json& reply);

// Exactly one JSON value, optionally surrounded by blanks, tabs, line feeds
// and carriage returns. `max_depth` is the number of nested arrays/objects
// allowed (the outer value is level 1).
// Strict: a member key repeated in one object is refused ("duplicate field").
Result<Json> parse_strict(std::string_view text, std::size_t max_depth = 128);
// Lenient: a repeated key keeps its first position and its last value.
Result<Json> parse_lenient(std::string_view text, std::size_t max_depth = 64);

// Typed fields of a strict document: a missing field or one of another type
// is an error naming the key. Integers and numbers with a fraction or
// exponent are told apart: read_int64 accepts only integers in range,
// read_double accepts any number.
Result<std::string> read_string(const Json& obj, std::string_view key);
Result<std::int64_t> read_int64(const Json& obj, std::string_view key);
Result<double> read_double(const Json& obj, std::string_view key);
Result<bool> read_bool(const Json& obj, std::string_view key);
Result<Json> read_array(const Json& obj, std::string_view key);
Result<Json> read_object(const Json& obj, std::string_view key);

// Lenient getters: nullopt when obj is not an object, the key is absent or
// the value has another type (null included). Same number rules as above.
std::optional<std::string> get_string(const Json& obj, std::string_view key);
std::optional<std::int64_t> get_int64(const Json& obj, std::string_view key);
std::optional<double> get_double(const Json& obj, std::string_view key);
std::optional<bool> get_bool(const Json& obj, std::string_view key);

// What a JSON value is, in the words of every decoder's messages:
// `integer `5``, `string "42"`, `floating point `42.5``, `null`, `sequence`, `map`.
std::string describe_json_value(const Json& v);
// "invalid type: <what v is>, expected <expected>"
Error invalid_type(const Json& v, std::string_view expected);

// The int64 value of a JSON integer (signed or unsigned within range).
std::optional<std::int64_t> json_as_int64(const Json& value);

}  // namespace qedrin
