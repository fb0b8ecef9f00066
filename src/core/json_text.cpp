// The compact writer behind to_json_text. It writes what the JSON library's
// own dump writes (ill-formed UTF-8 replaced, one U+FFFD per maximal
// ill-formed part), but copies every run of bytes that needs no escape at
// once instead of checking and copying byte by byte.
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/json.h"
#include "core/utf8.h"
#include "core/utf8_run.h"

namespace qedrin {
namespace {

// True when one of the eight bytes is not printable ASCII or is '"' or '\\'.
inline bool needs_look(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  const auto has_zero = [&](std::uint64_t v) { return (v - ones) & ~v & highs; };
  const std::uint64_t below_space = (w - ones * 0x20) & ~w & highs;
  return ((w & highs) | below_space | has_zero(w ^ (ones * '"')) | has_zero(w ^ (ones * '\\'))) != 0;
}

void write_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      static constexpr char hex[] = "0123456789abcdef";
      const char code[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
      out.append(code, 6);
    }
  }
}

// The end of the plain run at p[i]: bytes copied as they are, up to the
// first one that needs an escape or is not well-formed UTF-8. Stretches of
// ASCII go eight bytes at a time; Korean text (three-byte sequences with a
// blank every few) is checked a character at a time, the eight-byte test
// tried only where ASCII follows.
std::size_t plain_run_end(const unsigned char* p, std::size_t i, std::size_t n) {
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return i;
      ++i;
      while (i + 8 <= n && p[i] < 0x80) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        if (needs_look(word)) break;
        i += 8;
      }
      continue;
    }
    // Lead bytes E1..EC and EE..EF take any two continuation bytes (E0 and
    // ED restrict the second one: left to well_formed_length).
    if (i + 3 <= n && c >= 0xE1 && c <= 0xEF && c != 0xED && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      i += 3;
      continue;
    }
    const std::size_t len = well_formed_length(p + i, n - i);
    if (len == 0) return i;
    i += len;
  }
  return i;
}

void write_string(std::string& out, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  out += '"';
  std::size_t i = 0;
  while (i < n) {
    const std::size_t start = i;
    i = plain_run_end(p, i, n);
    out.append(s.data() + start, i - start);
    if (i >= n) break;
    if (p[i] < 0x80) {
      write_escape(out, p[i]);
      ++i;
    } else {
      out += "\xEF\xBF\xBD";
      i += decode_utf8_at(s, i).len;
    }
  }
  out += '"';
}

template <typename Int>
void write_integer(std::string& out, Int v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

void write_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      write_integer(out, v.get<Json::number_integer_t>());
      return;
    case Json::value_t::number_unsigned:
      write_integer(out, v.get<Json::number_unsigned_t>());
      return;
    case Json::value_t::string:
      write_string(out, v.get_ref<const Json::string_t&>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& e : v) {
        if (!first) out += ',';
        first = false;
        write_value(out, e);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, e);
      }
      out += '}';
      return;
    }
    default:
      // Doubles (the library's shortest form), binary and discarded values:
      // rare in replies, written by the library itself.
      out += v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return;
  }
}

// About the length of the text: strings and keys as they are, a few bytes for
// everything else.
std::size_t text_size_hint(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return v.get_ref<const Json::string_t&>().size() + 2;
    case Json::value_t::array: {
      std::size_t n = 2;
      for (const Json& e : v) n += text_size_hint(e) + 1;
      return n;
    }
    case Json::value_t::object: {
      std::size_t n = 2;
      for (const auto& [key, e] : v.get_ref<const Json::object_t&>()) n += key.size() + 4 + text_size_hint(e);
      return n;
    }
    default:
      return 8;
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) { write_string(out, s); }
void append_json_integer(std::string& out, std::int64_t v) { write_integer(out, v); }

std::string to_json_text(const Json& value) {
  try {
    std::string out;
    // A large reply grown by doubling touches about twice its size in fresh
    // pages, a page fault each; reserved once (with room for escapes) it
    // is written into one buffer.
    const std::size_t hint = text_size_hint(value);
    out.reserve(hint + hint / 8);
    write_value(out, value);
    return out;
  } catch (const std::exception&) {
    return "null";  // only on allocation failure
  }
}

}  // namespace qedrin
