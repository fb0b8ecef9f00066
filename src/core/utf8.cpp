/*
 * Decodes, checks and edits UTF-8 text that may hold ill-formed bytes. decode_utf8_at is the
 * shared step: it gives a code point, the bytes it took and whether they were well formed, and the
 * counting, cutting, trimming and conversion loops advance by that length. The length is at least
 * 1 even on failure, which is what makes those loops end. Validation goes through valid_utf8_run
 * instead, and case mapping is left to ICU after ill-formed parts are replaced.
 */
#include "core/utf8.h"
#include "core/utf8_run.h"

#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace qedrin {

// pos must be below bytes.size(), since the lead byte is read unchecked. On failure len covers
// only the bytes accepted before the bad one, which is then decoded afresh: E2 82 41 gives one
// replacement of length 2, then 'A'.
Utf8Step decode_utf8_at(std::string_view bytes, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  std::size_t need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    // 80..BF are continuation bytes, C0 and C1 could only start overlong forms, and F5..FF would
    // exceed U+10FFFF.
    return {kReplacementChar, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos + len >= bytes.size()) return {kReplacementChar, len, false};
    const unsigned char b = byte(pos + len);
    // Only the second byte has a narrowed range: E0 80 fails here at k == 0 with len 1, and 80
    // then becomes a separate ill-formed part.
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) return {kReplacementChar, len, false};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
    ++len;
  }
  return {cp, len, true};
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values above U+10FFFF have no UTF-8 form, so replacing them first keeps the
  // appended bytes well formed.
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacementChar;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Well-formed input comes back unchanged. One bad byte can become the three bytes of U+FFFD, so
// the result may outgrow the reserved size.
std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const Utf8Step step = decode_utf8_at(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.len));
    } else {
      append_utf8(out, kReplacementChar);
    }
    pos += step.len;
  }
  return out;
}

// Returns a byte count measured from pos, not an end position; it is 0 when the first character is
// ill-formed or pos is at the end.
std::size_t valid_utf8_run(std::string_view bytes, std::size_t pos) {
  const std::size_t start = pos;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  while (pos < n) {
    // Eight ASCII bytes at a time: most text is mostly ASCII.
    while (pos + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, p + pos, 8);
      // A set high bit marks a non-ASCII byte somewhere in the word. The code below then advances
      // by one character and the eight-byte test is tried again.
      if (word & 0x8080808080808080ull) break;
      pos += 8;
    }
    if (pos >= n) break;
    const unsigned char b0 = p[pos];
    if (b0 < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t len = well_formed_length(p + pos, n - pos);
    if (len == 0) break;
    pos += len;
  }
  return pos - start;
}

bool is_valid_utf8(std::string_view bytes) { return valid_utf8_run(bytes) == bytes.size(); }

std::u32string to_u32(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, pos);
    out += step.cp;
    pos += step.len;
  }
  return out;
}

std::string from_u32(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) append_utf8(out, cp);
  return out;
}

// An ill-formed part counts as one character, so the count equals the length of to_u32(s).
std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < s.size(); ++count) pos += decode_utf8_at(s, pos).len;
  return count;
}

// Cuts between decoding steps, so a well-formed character is never split. The result is a view
// into s and is valid only as long as its bytes are.
std::string_view cut_chars(std::string_view s, std::size_t n) {
  std::size_t pos = 0;
  for (std::size_t taken = 0; taken < n && pos < s.size(); ++taken) pos += decode_utf8_at(s, pos).len;
  return s.substr(0, pos);
}

bool is_unicode_space(char32_t cp) {
  switch (cp) {
    case 0x0009:
    case 0x000A:
    case 0x000B:
    case 0x000C:
    case 0x000D:
    case 0x0020:
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    const Utf8Step step = decode_utf8_at(s, pos);
    if (!step.valid || !is_unicode_space(step.cp)) break;
    pos += step.len;
  }
  return s.substr(pos);
}

// Scans forward from the start because decode_utf8_at needs the first byte of a character. Text
// that is all white space leaves keep at 0 and gives an empty view.
std::string_view trim_end(std::string_view s) {
  std::size_t keep = 0;  // end of the last character that is not white space
  for (std::size_t pos = 0; pos < s.size();) {
    const Utf8Step step = decode_utf8_at(s, pos);
    pos += step.len;
    if (!step.valid || !is_unicode_space(step.cp)) keep = pos;
  }
  return s.substr(0, keep);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

namespace {
template <typename Map>
std::string map_case(std::string_view s, Map map) {
  // Replacing ill-formed parts here makes their number follow decode_utf8_lossy instead of ICU's
  // own conversion.
  const std::string clean = is_valid_utf8(s) ? std::string(s) : decode_utf8_lossy(s);
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  map(text);
  std::string out;
  text.toUTF8String(out);
  return out;
}
}  // namespace

std::string to_lower(std::string_view s) {
  // The root locale keeps the result independent of the system language; under Turkish rules 'I'
  // would become a dotless i.
  return map_case(s, [](icu::UnicodeString& t) { t.toLower(icu::Locale::getRoot()); });
}

std::string to_upper(std::string_view s) {
  // Full case mapping can change the length: "ß" becomes "SS".
  return map_case(s, [](icu::UnicodeString& t) { t.toUpper(icu::Locale::getRoot()); });
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty pattern is found at every position, so the loop below would not end.
  if (from.empty()) return s;
  std::size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues after the inserted text, so replacing "a" with "aa" does not match its own output.
    pos += to.size();
  }
  return s;
}

// Bytes from 0x80 up are left alone, so multi-byte characters and the byte length survive.
std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Trimming comes first so that leading blanks do not use up the limit. The cut can still leave a
// blank at the end: "ab cd" with limit 3 gives "ab ".
std::string trim_cut(std::string_view text, std::size_t limit) { return std::string(cut_chars(trim(text), limit)); }

}  // namespace qedrin
