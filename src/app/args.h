#pragma once
// Decoders of command argument values. Each reads one JSON value in place and
// returns the decoded value or the decoder's own description of the problem
// (for instance "invalid type: string \"42\", expected i64"). The dispatcher
// puts "invalid args `KEY` for command `CMD`: " in front of that description.
//
// Record decoders of other folders (the customer record, download items) are
// built from the same pieces: `field` / `opt_field` read one member of an
// object with one of the value decoders below.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/result.h"

namespace qedrin::app {

using Json = nlohmann::ordered_json;

Result<std::int64_t> decode_i64(const Json& v);
Result<std::uint64_t> decode_u64(const Json& v);
Result<std::uint16_t> decode_port(const Json& v);
Result<std::string> decode_text(const Json& v);
Result<bool> decode_bool(const Json& v);
// Arrays of exactly two strings.
using TextPair = std::pair<std::string, std::string>;
Result<std::vector<TextPair>> decode_text_pairs(const Json& v);
Result<std::vector<std::int64_t>> decode_i64_list(const Json& v);

template <typename T>
using Decoder = Result<T> (*)(const Json&);

// Every element of an array through one decoder; the first failure wins.
template <typename T, typename Decode>
Result<std::vector<T>> decode_list(const Json& v, Decode&& decode) {
  if (!v.is_array()) return invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto r = decode(element);
    if (!r.ok()) return std::move(r).take_error();
    out.push_back(std::move(r).value());
  }
  return out;
}

// One required member of an object: "missing field `name`" when it is absent.
template <typename T, typename Decode>
Result<T> field(const Json& obj, std::string_view name, Decode&& decode) {
  auto it = obj.find(name);
  if (it == obj.end()) return err("missing field `" + std::string(name) + "`");
  return decode(*it);
}

// One optional member: absent and null both give nullopt.
template <typename T, typename Decode>
Result<std::optional<T>> opt_field(const Json& obj, std::string_view name, Decode&& decode) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return std::optional<T>{};
  auto r = decode(*it);
  if (!r.ok()) return std::move(r).take_error();
  return std::optional<T>(std::move(r).value());
}

}  // namespace qedrin::app
