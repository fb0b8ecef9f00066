/*
 * Imports vCard files through import_vcf and checks both the counters it returns and the phonebook
 * rows that rows() reads back by SQL. Input is a shared fixture file or a short card written under
 * inbox_. Some tests import several times into the same db_, so later expectations depend on what
 * earlier steps left there. The values in a VcfImportResult stand in the order cards, numbers,
 * added, backfilled, ambiguous.
 */
#include "intake/vcf_import.h"

#include <gtest/gtest.h>

#include "customers/phonebook.h"
#include "intake/intake_fixture.h"
#include "store/calls.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;

class VcfImportTest : public IntakeTest {
 protected:
  static std::string data(const std::string& name) {
    return std::string(QEDRIN_SOURCE_DIR) + "/tests/intake/data/" + name;
  }
  // Ordering by id gives insertion order, so a test can compare the whole table with a literal
  // list. A failed prepare or step comes back as an empty vector, the same value as an empty
  // table.
  std::vector<std::tuple<std::string, std::string, std::string>> rows() {
    return db_
        .with([](store::Database& conn) -> Result<std::vector<std::tuple<std::string, std::string, std::string>>> {
          auto st = conn.prepare("SELECT name, phone, source FROM phonebook ORDER BY id");
          if (!st.ok()) return err(st.error());
          std::vector<std::tuple<std::string, std::string, std::string>> out;
          while (true) {
            auto r = st->step();
            if (!r.ok()) return err(r.error());
            if (!*r) break;
            out.emplace_back(*st->column_text(0), *st->column_text(1), *st->column_text(2));
          }
          return out;
        })
        .value_or(std::vector<std::tuple<std::string, std::string, std::string>>{});
  }
};

TEST_F(VcfImportTest, FixturesGiveTheExactResult) {
  // Calls known only by a name wait for the phonebook.
  ASSERT_TRUE(store::insert_scanned_call(db_, "/a/1.m4a", "1.m4a", std::nullopt, std::string("가나다"), "contact_name",
                                         std::nullopt, std::nullopt)
                  .ok());
  // Two calls share one name, so the ambiguous count of 1 below shows that names are counted, not
  // calls.
  ASSERT_TRUE(store::insert_scanned_call(db_, "/a/2.m4a", "2.m4a", std::nullopt, std::string("가나다"), "contact_name",
                                         std::nullopt, std::nullopt)
                  .ok());
  auto r21 = import_vcf(db_, data("v21.vcf"));
  ASSERT_TRUE(r21.ok()) << r21.error();
  // "가나다" holds two numbers, so its calls stay without one.
  EXPECT_EQ(*r21, (VcfImportResult{2, 3, 3, 0, 1}));
  // ordered_json keeps insertion order, so this pins the key order as well as the values.
  EXPECT_EQ(nlohmann::ordered_json(*r21).dump(), R"({"cards":2,"numbers":3,"added":3,"backfilled":0,"ambiguous":1})");

  auto r30 = import_vcf(db_, data("v30.vcf"));
  ASSERT_TRUE(r30.ok()) << r30.error();
  // Ambiguous stays 1 because the calls for 가나다 are still waiting. 다라마 and 바사 share 010-3333-4444
  // and both rows are added: a duplicate needs the same name and the same number.
  EXPECT_EQ(*r30, (VcfImportResult{2, 4, 4, 0, 1}));

  // An empty FN drops its card's numbers; the card without END is never stored.
  auto broken = import_vcf(db_, data("broken.vcf"));
  ASSERT_TRUE(broken.ok()) << broken.error();
  EXPECT_EQ(*broken, (VcfImportResult{2, 2, 2, 0, 1}));

  using Row = std::tuple<std::string, std::string, std::string>;
  EXPECT_EQ(rows(), (std::vector<Row>{{"가나다", "010-0000-0000", "v21.vcf"},
                                      {"가나다", "02-000-0000", "v21.vcf"},
                                      {"AlphaBeta", "010-1111-2222", "v21.vcf"},
                                      {"다라마", "010-3333-4444", "v30.vcf"},
                                      {"다라마", "031-000-0000", "v30.vcf"},
                                      {"바사", "010-3333-4444", "v30.vcf"},
                                      {"바사", "821000000000", "v30.vcf"},
                                      {"아자", "1588-0000", "broken.vcf"},
                                      {"아자", "031000000", "broken.vcf"}}));

  // A second import offers the same pairs and adds none.
  auto again = import_vcf(db_, data("v21.vcf"));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, (VcfImportResult{2, 3, 0, 0, 1}));
}

// One name with exactly one number lets the waiting call be filled, hence backfilled 1 and
// ambiguous 0. The +82 form is read as 010-0000-0000, a leading 0 replacing the country code.
TEST_F(VcfImportTest, BackfillFillsNameOnlyCalls) {
  ASSERT_TRUE(store::insert_scanned_call(db_, "/a/1.m4a", "1.m4a", std::nullopt, std::string("아자"), "contact_name",
                                         std::nullopt, std::nullopt)
                  .ok());
  put(inbox_ / "one.vcf", "BEGIN:VCARD\r\nFN:아자\r\nTEL:+82 10-0000-0000\r\nEND:VCARD\r\n");
  auto r = import_vcf(db_, (inbox_ / "one.vcf").string());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (VcfImportResult{1, 1, 1, 1, 0}));
}

TEST_F(VcfImportTest, UnreadableOrForeignFiles) {
  auto missing = import_vcf(db_, (inbox_ / "missing.vcf").string());
  ASSERT_FALSE(missing.ok());
  // rfind from position 0 can match only at the front, so this is a starts-with test. The text
  // after the prefix is not pinned, only required to exist.
  EXPECT_EQ(missing.error().rfind("파일을 읽을 수 없습니다: ", 0), 0u) << missing.error();
  EXPECT_GT(missing.error().size(), std::string("파일을 읽을 수 없습니다: ").size());

  put(inbox_ / "notes.vcf", "FN:가나다\nTEL:01000000000\n");
  auto foreign = import_vcf(db_, (inbox_ / "notes.vcf").string());
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), "vCard(.vcf) 형식이 아닙니다");
  EXPECT_TRUE(rows().empty());  // nothing stored half-way

  // A directory has to give the read error, not the format error that notes.vcf gets.
  auto folder = import_vcf(db_, inbox_.string());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().rfind("파일을 읽을 수 없습니다: ", 0), 0u);
}

TEST_F(VcfImportTest, AStoreThatRefusesTheNumbersFailsTheImport) {
  put(inbox_ / "phone.vcf",
      "BEGIN:VCARD\nFN:가나다\nTEL:01000000000\nTEL:0212345678\nEND:VCARD\n"
      "BEGIN:VCARD\nFN:라마바\nTEL:01011112222\nEND:VCARD\n");
  refuse_phonebook_writes(true);
  auto refused = import_vcf(db_, (inbox_ / "phone.vcf").string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "전화번호부에 저장하지 못했습니다: disk I/O error");
  EXPECT_TRUE(rows().empty());

  // Once the store writes again the same file brings every number.
  refuse_phonebook_writes(false);
  auto again = import_vcf(db_, (inbox_ / "phone.vcf").string());
  ASSERT_TRUE(again.ok()) << again.error();
  // All three count as added, so the refused run left no row behind that would turn one into a
  // duplicate.
  EXPECT_EQ(again->added, 3u);
  EXPECT_EQ(rows().size(), 3u);
}

TEST_F(VcfImportTest, SourceTagIsTheFileName) {
  put(inbox_ / "주소록.VCF", "BEGIN:VCARD\nFN:가\nTEL:01000000000\nEND:VCARD\n");
  ASSERT_TRUE(import_vcf(db_, (inbox_ / "주소록.VCF").string()).ok());
  ASSERT_EQ(rows().size(), 1u);
  // The tag is the last path component as written, upper-case extension included.
  EXPECT_EQ(std::get<2>(rows()[0]), "주소록.VCF");
}

}  // namespace
}  // namespace qedrin::intake
