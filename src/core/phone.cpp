/*
 * Reduces a phone number to one comparable digit string and expands that string into the spellings
 * it may be stored under. normalize_phone strips the text and settles the country code.
 * phone_variants starts from that result, and hyphenated groups the digits by their count and a
 * leading "02" alone, so it needs canonical input.
 */
#include "core/phone.h"

#include <initializer_list>

#include "core/utf8.h"

namespace qedrin {
namespace {

// The lengths must add up to the digit count, because digits beyond the last group are dropped.
std::string join_groups(std::string_view digits, std::initializer_list<std::size_t> lengths) {
  std::string out;
  std::size_t pos = 0;
  for (std::size_t len : lengths) {
    if (!out.empty()) out += '-';
    out.append(digits.substr(pos, len));
    pos += len;
  }
  return out;
}

// "0212345678" gives "02-1234-5678" and "0311234567" gives "031-123-4567". Any other length comes
// back unchanged, which phone_variants reads as no extra spelling.
std::string hyphenated(const std::string& n) {
  if (n.empty() || n.front() == '+') return n;
  const bool seoul = n.starts_with("02");
  switch (n.size()) {
    case 8:
      return join_groups(n, {4, 4});
    case 9:
      return seoul ? join_groups(n, {2, 3, 4}) : n;
    case 10:
      return seoul ? join_groups(n, {2, 4, 4}) : join_groups(n, {3, 3, 4});
    case 11:
      return join_groups(n, {3, 4, 4});
    default:
      return n;
  }
}

}  // namespace

std::string digits_only(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) out += c;
  }
  return out;
}

std::string phone_digits_plus(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_ascii_digit(c)) {
      out += c;
    } else if (c == '+' && out.empty()) {
      out += c;
    }
  }
  return out;
}

std::string normalize_phone(std::string_view text) {
  std::string_view s = trim(text);
  if (s.starts_with("tel:")) s = trim(s.substr(4));
  const bool plus = !s.empty() && s.front() == '+';
  const std::string digits = digits_only(s);
  if (digits.empty()) return {};
  // "+82 10-1234-5678" has the digits "821012345678" and becomes "01012345678".
  if (plus) return digits.starts_with("82") ? "0" + digits.substr(2) : "+" + digits;
  if (digits.starts_with("0082")) return "0" + digits.substr(4);
  return digits;
}

std::vector<std::string> phone_variants(std::string_view text) {
  std::string n = normalize_phone(text);
  if (n.empty()) return {};
  std::vector<std::string> out{n};
  std::string h = hyphenated(n);
  if (h != n) out.push_back(std::move(h));
  if (n.front() == '0' && n.size() >= 9) out.push_back("+82" + n.substr(1));
  return out;
}

}  // namespace qedrin
