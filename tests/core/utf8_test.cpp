/*
 * Checks how text is decoded, counted, cut, trimmed and case-mapped when it may hold broken UTF-8.
 * Decoding and case mapping put U+FFFD in place of ill-formed bytes, while cutting and trimming
 * work on the original bytes and keep them. Lengths are in code points, with a broken sequence
 * counted as one.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qedrin {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// The expected text for n replacements in a row.
std::string rep(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kFffd;
  return s;
}

TEST(Utf8Decode, OneReplacementPerMaximalSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // A sequence that starts correctly and then stops gives one mark, and a byte that cannot
  // continue it starts afresh. In the last row F1 80 80, E1 80 and C2 are three such parts, so
  // three marks stand before "b". The lone 80 then gives one, and 80 BF gives two.
  const Case cases[] = {
      {"ascii and hangul pass", "ab\xEA\xB0\x80", "ab\xEA\xB0\x80"},
      {"lone continuation", "\x80", rep(1)},
      {"two continuations", "\x80\xBF", rep(2)},
      {"C0 C1 never start", "\xC0\xAF", rep(2)},
      {"overlong E0 80", "\xE0\x80\x80", rep(3)},
      {"surrogate ED A0", "\xED\xA0\x80", rep(3)},
      {"F5 never starts", "\xF5\x80", rep(2)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", rep(4)},
      {"truncated 3-byte is one",
       "\xE2\x82"
       "a",
       rep(1) + "a"},
      {"truncated 4-byte at end is one", "\xF0\x9F\x98", rep(1)},
      {"truncated then valid", "\xF0\x9F\xEA\xB0\x80", rep(1) + "\xEA\xB0\x80"},
      {"valid 4-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"FE FF", "\xFE\xFF", rep(2)},
      // The classic example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"unicode sample",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << c.name;
    // Input counts as valid exactly when decoding left it unchanged, so the two functions must
    // agree on every row.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.name;
    EXPECT_TRUE(is_valid_utf8(decode_utf8_lossy(c.in))) << c.name;
  }
}

TEST(Utf8Decode, CodePointsRoundTrip) {
  const std::string text = "A\xC3\xA9\xEA\xB0\x80\xF0\x9F\x98\x80";
  // The four characters take one, two, three and four bytes, so each encoded length is covered in
  // both directions.
  EXPECT_EQ(to_u32(text), (std::u32string{U'A', 0xE9, 0xAC00, 0x1F600}));
  EXPECT_EQ(from_u32(to_u32(text)), text);
  EXPECT_EQ(to_u32("\xE2\x82"), std::u32string{kReplacementChar});
  // Surrogates and values past the last code point cannot be written.
  EXPECT_EQ(from_u32(std::u32string{0xD800, 0x110000, U'x'}), rep(2) + "x");
}

TEST(Utf8Cut, CountsAndCutsCharactersNotBytes) {
  const std::string hangul = "\xEA\xB0\x80\xEB\x82\x98\xEB\x8B\xA4";  // 가나다
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count(hangul), 3u);
  EXPECT_EQ(char_count("a\xF0\x9F\x98\x80"), 2u);
  EXPECT_EQ(char_count("\xE2\x82"
                       "a"),
            2u);  // the broken sequence counts once

  struct Case {
    std::string in;
    std::size_t n;
    std::string out;
  };
  // In the row with the emoji, 3 characters are 6 bytes: "ab" and one of four bytes. A count past
  // the end returns the whole text, and the broken E2 82 is kept as it is, as one character.
  const Case cases[] = {
      {hangul, 0, ""},
      {hangul, 1, "\xEA\xB0\x80"},
      {hangul, 2, "\xEA\xB0\x80\xEB\x82\x98"},
      {hangul, 3, hangul},
      {hangul, 10, hangul},
      {"ab\xF0\x9F\x98\x80"
       "c",
       3, "ab\xF0\x9F\x98\x80"},
      {"\xE2\x82"
       "ab",
       1, "\xE2\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_chars(c.in, c.n), c.out) << c.n;
}

TEST(Utf8Space, WhiteSpacePropertySet) {
  // The set goes beyond ASCII blanks: it holds the no-break space U+00A0, the line separators and
  // the ideographic space U+3000. U+200B looks similar but belongs to the second list.
  const char32_t spaces[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                             0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t c : spaces) EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space.
  const char32_t others[] = {0x08, 0x0E, 0x1F, 0x200B, 0x200C, 0x2060, 0xFEFF, 0x180E, U'a', 0xAC00};
  for (char32_t c : others) EXPECT_FALSE(is_unicode_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Utf8Trim, RemovesUnicodeWhiteSpaceAtEnds) {
  struct Case {
    std::string in, both, start, end;
  };
  const std::string ideo = "\xE3\x80\x80";  // U+3000
  const std::string nbsp = "\xC2\xA0";
  const std::string zwsp = "\xE2\x80\x8B";  // U+200B, not white space
  // White space between characters stays; only the ends are touched. The third row has a different
  // blank at each end, so trimming the wrong side would show.
  const Case cases[] = {
      {"", "", "", ""},
      {" \t\r\n", "", "", ""},
      {ideo + "\xEA\xB0\x80 \xEB\x82\x98" + nbsp, "\xEA\xB0\x80 \xEB\x82\x98", "\xEA\xB0\x80 \xEB\x82\x98" + nbsp,
       ideo + "\xEA\xB0\x80 \xEB\x82\x98"},
      {zwsp + "a" + zwsp, zwsp + "a" + zwsp, zwsp + "a" + zwsp, zwsp + "a" + zwsp},
      {" a b ", "a b", "a b ", " a b"},
      {" \xE2\x82 ", "\xE2\x82", "\xE2\x82 ", " \xE2\x82"},  // broken bytes are kept, not trimmed
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.both) << c.in;
    EXPECT_EQ(trim_start(c.in), c.start) << c.in;
    EXPECT_EQ(trim_end(c.in), c.end) << c.in;
  }
}

TEST(Utf8Case, FullMappingRootLocale) {
  struct Case {
    std::string in, lower, upper;
  };
  // Mapping can change the length: ß becomes two letters, and İ becomes an i followed by U+0307,
  // three bytes instead of two. Callers cannot reuse offsets from the original text.
  const Case cases[] = {
      {"AbC", "abc", "ABC"},
      {"\xC3\x9F", "\xC3\x9F", "SS"},         // ß upper-cases to two letters
      {"\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},  // İ lower-cases with a combining dot (root, not Turkish)
      {"I", "i", "I"},                        // no Turkish dotless i
      {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1", "\xCE\xA3\xCE\x91"},  // ΣΑ
      {"\xEA\xB0\x80Z", "\xEA\xB0\x80z", "\xEA\xB0\x80Z"},           // Hangul has no case
      {"\xEF\xBD\x81", "\xEF\xBD\x81", "\xEF\xBC\xA1"},              // full-width a → Ａ
      {"a\xFF", "a" + kFffd, "A" + kFffd},                           // ill-formed input is replaced
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_lower(c.in), c.lower) << c.in;
    EXPECT_EQ(to_upper(c.in), c.upper) << c.in;
  }
}

TEST(Utf8Hangul, SyllableRange) {
  // Both ends of the range are included, so each is tested together with its outside neighbour.
  EXPECT_FALSE(is_hangul_syllable(0xABFF));
  EXPECT_TRUE(is_hangul_syllable(0xAC00));
  EXPECT_TRUE(is_hangul_syllable(0xD7A3));
  EXPECT_FALSE(is_hangul_syllable(0xD7A4));
  EXPECT_FALSE(is_hangul_syllable(0x3131));  // compatibility jamo ㄱ
}

}  // namespace
}  // namespace qedrin
