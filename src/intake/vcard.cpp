/*
 * Turns vCard bytes into names and normalised phone numbers. The text is decoded as UTF-8, joined
 * into logical lines and walked once, with one state object collecting the current card between
 * its BEGIN and END lines. Values are unescaped only after the line has been split, and numbers
 * are brought to one display form before they are compared.
 */
#include "intake/vcard.h"

#include <algorithm>

#include "core/phone.h"
#include "core/url.h"
#include "core/utf8.h"

namespace qedrin::intake {
namespace {

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Physical lines joined into logical lines (folding and soft line breaks).
std::vector<std::string> logical_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t lf = text.find('\n', pos);
    std::string line = text.substr(pos, lf == std::string::npos ? std::string::npos : lf - pos);
    pos = lf == std::string::npos ? text.size() : lf + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // Skipping empty lines keeps every stored line non-empty, which the back().back() below relies
    // on.
    if (line.empty()) continue;
    if (!lines.empty() && (line[0] == ' ' || line[0] == '\t')) {
      lines.back() += std::string(trim_start(line));
    } else if (!lines.empty() && lines.back().back() == '=' &&
               ascii_upper(lines.back()).find("QUOTED-PRINTABLE") != std::string::npos) {
      // The trailing "=" only marks the break. "=EC=" followed by "=9D" becomes "=EC=9D", and a
      // joined line that again ends in "=" takes the next one too.
      lines.back().pop_back();
      lines.back() += line;
    } else {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

struct CardState {
  std::optional<std::string> formatted_name;
  std::optional<std::string> structured_name;
  std::vector<std::string> numbers;
};

// FN wins over N whichever came first in the card.
VcardCard complete(const CardState& st) {
  std::string name = st.formatted_name ? *st.formatted_name : st.structured_name ? *st.structured_name : "";
  return {std::string(trim(name)), st.numbers};
}

// The sizes must not run past the digits, since substr throws for a start beyond the end.
// "01012345678" with {3, 4, 4} gives "010-1234-5678".
std::string group_digits(const std::string& d, std::initializer_list<std::size_t> sizes) {
  std::string out;
  std::size_t at = 0;
  for (std::size_t n : sizes) {
    if (!out.empty()) out += '-';
    out += d.substr(at, n);
    at += n;
  }
  return out;
}

}  // namespace

std::string decode_quoted_printable(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    // An "=" without two hex digits after it is kept as an ordinary character.
    if (value[i] == '=' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 && hex_value(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 3;
    } else {
      bytes += value[i];
      ++i;
    }
  }
  // Decoding waits for all the bytes because one character can span several escapes.
  return decode_utf8_lossy(bytes);
}

std::optional<std::string> normalize_contact_phone(std::string_view raw) {
  std::string_view rest = trim(raw);
  while (starts_with(rest, "tel:")) rest.remove_prefix(4);
  std::string digits = digits_only(rest);
  // Only a number written with "+" loses its 82: "+82 10-1234-5678" becomes "01012345678", while a
  // plain "82..." stays. The length check below sees the rewritten digits.
  if (starts_with(trim_start(rest), "+") && digits.size() >= 2 && starts_with(digits, "82"))
    digits = "0" + digits.substr(2);
  const std::size_t n = digits.size();
  if (n < 7 || n > 12) return std::nullopt;
  switch (n) {
    case 8:
      return group_digits(digits, {4, 4});
    case 9:
      return starts_with(digits, "02") ? group_digits(digits, {2, 3, 4}) : digits;
    case 10:
      return starts_with(digits, "02") ? group_digits(digits, {2, 4, 4}) : group_digits(digits, {3, 3, 4});
    case 11:
      return group_digits(digits, {3, 4, 4});
    default:
      return digits;  // 7 and 12 digits stay as they are
  }
}

Result<std::vector<VcardCard>> read_vcards(std::string_view bytes) {
  // With the byte order mark left in, the first line would not start with BEGIN:VCARD.
  if (starts_with(bytes, "\xEF\xBB\xBF")) bytes.remove_prefix(3);
  const std::string text = decode_utf8_lossy(bytes);
  if (ascii_upper(text).find("BEGIN:VCARD") == std::string::npos) return err("vCard(.vcf) 형식이 아닙니다");

  std::vector<VcardCard> cards;
  CardState st;
  for (const std::string& line : logical_lines(text)) {
    const std::string upper = ascii_upper(line);
    if (starts_with(upper, "BEGIN:VCARD")) {
      // A fresh state here keeps a card that never reached its END line from leaking into the next
      // one.
      st = CardState{};
      continue;
    }
    if (starts_with(upper, "END:VCARD")) {
      cards.push_back(complete(st));
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // ASCII upper-casing keeps the length, so the colon's offset in `line` fits `upper` as well.
    const std::string key_upper = upper.substr(0, colon);
    const std::string_view value = std::string_view(line).substr(colon + 1);
    const bool qp = key_upper.find("QUOTED-PRINTABLE") != std::string::npos;
    // Parameters are cut off: "TEL;TYPE=CELL" gives "TEL".
    const std::string property = key_upper.substr(0, key_upper.find(';'));
    auto decoded = [&](std::string_view v) { return qp ? decode_quoted_printable(v) : std::string(v); };

    if (property == "N") {
      std::vector<std::string> pieces;
      std::size_t start = 0;
      // The split comes before decoding, so an escaped semicolon (=3B) stays inside its piece.
      while (true) {
        std::size_t semi = value.find(';', start);
        pieces.push_back(
            decoded(value.substr(start, semi == std::string_view::npos ? std::string_view::npos : semi - start)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
      }
      std::string joined = std::string(trim(pieces[0]));
      // The first two pieces are joined without a space: "홍;길동;;;" gives "홍길동".
      if (pieces.size() > 1) joined += trim(pieces[1]);
      if (!trim(joined).empty()) st.structured_name = joined;
    } else if (property == "FN") {
      st.formatted_name = decoded(value);
    } else if (property == "TEL") {
      if (auto number = normalize_contact_phone(decoded(value))) {
        // Comparing normalised forms makes "+82 10-1234-5678" and "01012345678" one number.
        if (std::find(st.numbers.begin(), st.numbers.end(), *number) == st.numbers.end()) st.numbers.push_back(*number);
      }
    }
  }
  return cards;
}

}  // namespace qedrin::intake
