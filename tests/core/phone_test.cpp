#include "core/phone.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qedrin {
namespace {

TEST(Phone, DigitsOnlyAndDigitsPlus) {
  struct Case {
    std::string in, digits, plus;
  };
  const Case cases[] = {
      {"", "", ""},
      {"abc", "", ""},
      {"010-1234 5678", "01012345678", "01012345678"},
      {"1+2", "12", "12"},           // a '+' after a digit is dropped
      {"++82 10", "8210", "+8210"},  // two leading '+' give one
      {"tel:+82", "82", "+82"},      // letters before the '+' do not stop it
      {"\xEF\xBC\x91\xEF\xBC\x92"
       "3",
       "3", "3"},  // full-width digits are not digits
      {"\xD9\xA1"
       "5",
       "5", "5"},  // nor are Arabic-Indic ones
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digits_only(c.in), c.digits) << c.in;
    EXPECT_EQ(phone_digits_plus(c.in), c.plus) << c.in;
  }
}

TEST(Phone, NormalizeToCanonicalForm) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"  010-1234-5678  ", "01012345678"},
      {"\xE3\x80\x80"
       "010 1234 5678\xC2\xA0",
       "01012345678"},  // Unicode white space trimmed
      {"tel:01012345678", "01012345678"},
      {"tel:  +82 10-1234-5678", "01012345678"},  // blanks after the prefix
      {"TEL:+8210", "8210"},                      // capitals: the '+' is not leading
      {"+82 10-1234-5678", "01012345678"},
      {"+82-10-1234-5678", "01012345678"},
      {"+82", "0"},
      {"+82 (0)10-1234",
       "0010"
       "1234"},  // trunk 0 after the country code stays
      {"008210 1234 5678", "01012345678"},
      {"0082", "0"},
      {"8210 1234 5678", "821012345678"},  // bare 82 stays
      {"+1 (415) 555-0100", "+14155550100"},
      {"+", ""},
      {"abc", ""},
      {"", ""},
      {"\xEF\xBC\x90\xEF\xBC\x91\xEF\xBC\x90", ""},  // full-width 010
      {"02-123-4567", "021234567"},
      {" +", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_phone(c.in), c.out) << c.in;
}

TEST(Phone, VariantsByLength) {
  using V = std::vector<std::string>;
  struct Case {
    std::string in;
    V out;
  };
  const Case cases[] = {
      {"010-1234-5678", V{"01012345678", "010-1234-5678", "+821012345678"}},
      {"+82 10 1234 5678", V{"01012345678", "010-1234-5678", "+821012345678"}},
      {"0212345678", V{"0212345678", "02-1234-5678", "+82212345678"}},
      {"0311234567", V{"0311234567", "031-123-4567", "+82311234567"}},
      {"021234567", V{"021234567", "02-123-4567", "+8221234567"}},
      {"031123456", V{"031123456", "+8231123456"}},  // 9 digits not 02: no hyphen form
      {"15881234", V{"15881234", "1588-1234"}},
      {"01234567", V{"01234567", "0123-4567"}},  // 8 digits: no international form
      {"1234567", V{"1234567"}},
      {"1012345678", V{"1012345678", "101-234-5678"}},  // not beginning 0: no international form
      {"+1 415 555 0100", V{"+14155550100"}},
      {"", V{}},
      {"tel:", V{}},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_variants(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace qedrin
