/*
 * Finds query parameters in a request target and converts percent escapes in both directions.
 * query_value returns a view into the caller's target, still escaped, so the target must outlive
 * it and decoding is a later step through percent_decode_bytes. Splitting before decoding keeps an
 * escaped '&' or '=' inside its value.
 */
#include "core/url.h"

namespace qedrin {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

namespace {

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

std::string_view query_of(std::string_view target) {
  const auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

std::optional<std::string_view> query_value(std::string_view target, std::string_view name) {
  // Without this test, a target lacking '?' would be walked as an empty query, whose single empty
  // piece matches an empty name.
  if (target.find('?') == std::string_view::npos) return std::nullopt;
  std::optional<std::string_view> found;
  for_each_query_piece(query_of(target), [&](std::string_view key, std::optional<std::string_view> value) {
    if (key != name) return true;
    // The first match wins: "?a=1&a=2" gives "1" for "a".
    found = value.value_or(std::string_view{});
    return false;
  });
  return found;
}

std::optional<std::string> percent_decode_bytes(std::string_view text, PercentMode mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text; in "%4" the index i + 2 is past the end, so no
      // escape is read.
      const int hi = i + 2 < text.size() ? hex_value(text[i + 1]) : -1;
      const int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
      if (mode == PercentMode::strict) return std::nullopt;
      out.push_back('%');
    } else if (c == '+' && mode == PercentMode::form) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps bytes from 0x80 up non-negative, so c >> 4 is a valid index into kHex.
  for (unsigned char c : text) {
    if (unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    }
  }
  return out;
}

}  // namespace qedrin
