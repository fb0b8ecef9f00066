#include "intake/vcard.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace qedrin::intake {
namespace {

std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QEDRIN_SOURCE_DIR) + "/tests/intake/data/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

using Cards = std::vector<VcardCard>;

TEST(ReadVcards, Fixtures) {
  struct Case {
    std::string file;
    Cards want;
  } cases[] = {
      // 2.1: quoted-printable FN over a soft line break, one number spelt twice, +82
      {"v21.vcf", {{"가나다", {"010-0000-0000", "02-000-0000"}}, {"AlphaBeta", {"010-1111-2222"}}}},
      // 3.0: byte-order mark, LF only, tel: URI, folded TEL, 0082 (14 digits), group prefix, lower-case BEGIN
      {"v30.vcf", {{"다라마", {"010-3333-4444", "031-000-0000"}}, {"바사", {"010-3333-4444", "821000000000"}}}},
      // an empty FN wins over N; a card without END is never completed
      {"broken.vcf", {{"", {"010-7777-8888"}}, {"아자", {"1588-0000", "031000000"}}}},
  };
  for (const auto& c : cases) {
    auto got = read_vcards(fixture(c.file));
    ASSERT_TRUE(got.ok()) << c.file << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.file;
  }
}

TEST(ReadVcards, LineRules) {
  struct Case {
    std::string text;
    Cards want;
  } cases[] = {
      {"BEGIN:VCARD\r\nFN:가나다\r\nN:가;나다;;;\r\nEND:VCARD\r\n", {{"가나다", {}}}},
      {"BEGIN:VCARD\nN:가;나다;;;\nEND:VCARD\n", {{"가나다", {}}}},
      {"BEGIN:VCARD\nN: Alpha ; Beta \nEND:VCARD", {{"AlphaBeta", {}}}},
      // a blank N keeps the earlier one
      {"BEGIN:VCARD\nN:Alpha;Beta\nN: ; \nEND:VCARD", {{"AlphaBeta", {}}}},
      // folded continuation loses its leading blank
      {"BEGIN:VCARD\nFN:가\nTEL:010-0000-\n 0000\nEND:VCARD", {{"가", {"010-0000-0000"}}}},
      // FN is stored as read and trimmed only on completion
      {"BEGIN:VCARD\nFN:  가 나  \nEND:VCARD", {{"가 나", {}}}},
      // a second END completes the same card again; lines before BEGIN are cleared
      {"FN:x\nBEGIN:VCARD\nTEL:01000000000\nEND:VCARD\nEND:VCARD", {{"", {"010-0000-0000"}}, {"", {"010-0000-0000"}}}},
      // carriage returns only: one line, no card
      {"BEGIN:VCARD\rFN:가\rEND:VCARD\r", {}},
      // quoted-printable on N pieces; a "=" without two hex digits stays
      {"BEGIN:VCARD\nN;ENCODING=QUOTED-PRINTABLE:=EA=B0=80;=X\nEND:VCARD", {{"가=X", {}}}},
      // a quoted-printable line ending in "=" swallows the next line, END included
      {"BEGIN:VCARD\nFN;ENCODING=QUOTED-PRINTABLE:=EA=B0=80=\nEND:VCARD", {}},
  };
  for (const auto& c : cases) {
    auto got = read_vcards(c.text);
    ASSERT_TRUE(got.ok()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ReadVcards, NotAVcard) {
  for (std::string text : {"", "FN:가나다\nTEL:010\n", "\xEF\xBB\xBF", "BEGIN: VCARD"}) {
    auto got = read_vcards(text);
    ASSERT_FALSE(got.ok()) << text;
    EXPECT_EQ(got.error(), "vCard(.vcf) 형식이 아닙니다");
  }
}

TEST(NormalizeContactPhone, Table) {
  struct Case {
    std::string raw;
    std::optional<std::string> want;
  } cases[] = {
      {"1234567", "1234567"},
      {"15880000", "1588-0000"},
      {"02-000-0000", "02-000-0000"},
      {"031 000 000", "031000000"},
      {"0200000000", "02-0000-0000"},
      {"0310000000", "031-000-0000"},
      {"01000000000", "010-0000-0000"},
      {"050700000000", "050700000000"},
      {"+82 10-0000-0000", "010-0000-0000"},
      {"tel:+821000000000", "010-0000-0000"},
      {"tel:tel:+821000000000", "010-0000-0000"},
      {"  +821000000000  ", "010-0000-0000"},
      {"0082-10-0000-0000", std::nullopt},
      {"821000000000", "821000000000"},
      {"+1 212 000 0000", "121-2000-0000"},   // only +82 is rewritten
      {"TEL:+821000000000", "821000000000"},  // upper-case prefix is not stripped; its plus no longer leads
      {"123456", std::nullopt},
      {"0123456789012", std::nullopt},
      {"", std::nullopt},
      {"+8", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_contact_phone(c.raw), c.want) << c.raw;
}

TEST(DecodeQuotedPrintable, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"=EA=B0=80=EB=82=98=EB=8B=A4", "가나다"},
      {"=ea=b0=80", "가"},
      {"a=3Db", "a=b"},
      {"end=", "end="},
      {"=4", "=4"},
      {"=ZZ", "=ZZ"},
      {"=FF", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_quoted_printable(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace qedrin::intake
