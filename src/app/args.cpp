/*
 * Checks the JSON type of a command argument before converting it, so a wrong type becomes an
 * error text instead of an nlohmann exception. The integer decoders share decode_whole, which adds
 * a range check for the target type. The list decoders run an element decoder through decode_list
 * and stop at the first failure.
 */
#include "app/args.h"

#include <limits>

#include <fmt/format.h>

namespace qedrin::app {

namespace {

Error invalid_value(const Json& v, std::string_view expected) {
  return err(fmt::format("invalid value: {}, expected {}", describe_json_value(v), expected));
}

// Whole numbers only: nlohmann keeps 42 as an integer and 42.0, 4e1 as floats,
// so a fraction or an exponent is refused by type.
template <typename T>
Result<T> decode_whole(const Json& v, std::string_view expected) {
  // Must be tested first: is_number_integer is also true for unsigned values, and reading a large
  // one as int64 would turn it negative.
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    // For a port, 65535 passes and 65536 is refused.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, expected);
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          i > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return invalid_value(v, expected);
    } else {
      // The sign is tested before the cast, because -1 would become 18446744073709551615 and pass
      // as a valid uint64.
      if (i < 0 || static_cast<std::uint64_t>(i) > std::numeric_limits<T>::max()) return invalid_value(v, expected);
    }
    return static_cast<T>(i);
  }
  return invalid_type(v, expected);
}

}  // namespace

Result<std::int64_t> decode_i64(const Json& v) { return decode_whole<std::int64_t>(v, "i64"); }
Result<std::uint64_t> decode_u64(const Json& v) { return decode_whole<std::uint64_t>(v, "u64"); }
Result<std::uint16_t> decode_port(const Json& v) { return decode_whole<std::uint16_t>(v, "u16"); }

Result<std::string> decode_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.get<std::string>();
}

Result<bool> decode_bool(const Json& v) {
  if (!v.is_boolean()) return invalid_type(v, "a boolean");
  return v.get<bool>();
}

Result<std::vector<TextPair>> decode_text_pairs(const Json& v) {
  return decode_list<TextPair>(v, [](const Json& pair) -> Result<TextPair> {
    if (!pair.is_array()) return invalid_type(pair, "a tuple of size 2");
    // The size is checked before indexing, since reading past the end of a const array is
    // undefined.
    if (pair.size() != 2) return err(fmt::format("invalid length {}, expected a tuple of size 2", pair.size()));
    auto first = decode_text(pair[0]);
    if (!first.ok()) return std::move(first).take_error();
    auto second = decode_text(pair[1]);
    if (!second.ok()) return std::move(second).take_error();
    return TextPair{std::move(first).value(), std::move(second).value()};
  });
}

Result<std::vector<std::int64_t>> decode_i64_list(const Json& v) { return decode_list<std::int64_t>(v, decode_i64); }

}  // namespace qedrin::app
