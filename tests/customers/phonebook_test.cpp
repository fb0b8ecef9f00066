/*
 * Checks the phonebook of name and number pairs and its use for filling in missing numbers on
 * calls. A name yields a number only when exactly one is stored for it, and the backfill applies
 * that rule to calls that have a name but no number.
 */
#include "customers/phonebook.h"

#include <gtest/gtest.h>

#include "store/calls.h"
#include "store/worklists.h"
#include "support/customer_schema_parts.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::customers {
namespace {

class PhonebookTest : public qedrin::testing::RuntimeDirTest {
 protected:
  store::Store db_{(runtime_.path() / "archive.db").string(), qedrin::testing::customer_schema_parts()};

  // The name decides the kind passed with the call: contact_name when there is one, otherwise
  // private.
  std::int64_t name_only_call(const std::string& path, const std::optional<std::string>& name,
                              const std::optional<std::string>& phone = std::nullopt) {
    auto id = store::insert_scanned_call(db_, path, path, phone, name, name ? "contact_name" : "private", std::nullopt,
                                         std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(0);
  }
  // A missing call gives a marker text, so it cannot be mistaken for a call whose phone is unset.
  std::optional<std::string> phone_of(std::int64_t id) {
    auto c = store::get_call(db_, id);
    return c.ok() && c->has_value() ? (*c)->phone : std::optional<std::string>("<no call>");
  }
};

TEST_F(PhonebookTest, InsertIsOncePerPair) {
  EXPECT_EQ(phonebook_phones_for_name(db_, "가나다"), std::nullopt);  // an empty phonebook
  // Each fallback is the opposite of the expected answer, so an error fails the check too. The
  // source file is not part of the pair: the same name and number from b.vcf is no new entry.
  EXPECT_EQ(insert_phonebook_entry(db_, "가나다", "010-0000-0000", "a.vcf").value_or(false), true);
  EXPECT_EQ(insert_phonebook_entry(db_, "가나다", "010-0000-0000", "b.vcf").value_or(true), false);
  EXPECT_EQ(insert_phonebook_entry(db_, "라마", "010-0000-0000", "a.vcf").value_or(false), true);
  EXPECT_EQ(phonebook_phones_for_name(db_, "가나다"), "010-0000-0000");
  EXPECT_EQ(phonebook_phones_for_name(db_, "가나다 "), std::nullopt);  // exact match only
  ASSERT_TRUE(insert_phonebook_entry(db_, "가나다", "010-1111-1111", "a.vcf").ok());
  EXPECT_EQ(phonebook_phones_for_name(db_, "가나다"), std::nullopt);  // two numbers
  // Two spellings of one number are two numbers here.
  ASSERT_TRUE(insert_phonebook_entry(db_, "김철수", "010-3333-4444", "a.vcf").ok());
  ASSERT_TRUE(insert_phonebook_entry(db_, "김철수", "01033334444", "a.vcf").ok());
  EXPECT_EQ(phonebook_phones_for_name(db_, "김철수"), std::nullopt);
}

TEST_F(PhonebookTest, BackfillFillsOnlyUnambiguousNames) {
  ASSERT_TRUE(insert_phonebook_entry(db_, "가나다", "010-0000-0000", "t").ok());
  ASSERT_TRUE(insert_phonebook_entry(db_, "라마", "010-1111-1111", "t").ok());
  ASSERT_TRUE(insert_phonebook_entry(db_, "라마", "010-2222-2222", "t").ok());
  // Two calls share one name, and both must be filled.
  const auto a1 = name_only_call("/1", "가나다"), a2 = name_only_call("/2", "가나다");
  const auto a3 = name_only_call("/3", "가나다", "");  // empty text counts as no number
  const auto kept = name_only_call("/4", "가나다", "02-000-0000");
  const auto amb = name_only_call("/5", "라마");
  name_only_call("/6", "바사");
  name_only_call("/7", std::nullopt);
  name_only_call("/8", std::string(""));

  auto r = backfill_phonebook(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  // Three calls of 가나다 are filled, 라마 has two numbers and 바사 has none. The call that already has a
  // number and those with a missing or empty name appear in none of the counts.
  EXPECT_EQ(*r, (BackfillResult{3, 1, 1}));
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(), R"({"updated":3,"ambiguous":1,"no_match":1})");
  for (auto id : {a1, a2, a3}) EXPECT_EQ(phone_of(id), "010-0000-0000");
  EXPECT_EQ(phone_of(kept), "02-000-0000");
  EXPECT_EQ(phone_of(amb), std::nullopt);

  auto again = backfill_phonebook(db_);
  ASSERT_TRUE(again.ok());
  // The filled calls are no longer candidates, while the unresolved names are counted again on
  // each run.
  EXPECT_EQ(*again, (BackfillResult{0, 1, 1}));
}

TEST_F(PhonebookTest, EmptyPhonebook) {
  name_only_call("/1", "가나다");
  auto r = backfill_phonebook(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  // With no entries at all the name counts as unmatched, and the run still succeeds.
  EXPECT_EQ(*r, (BackfillResult{0, 0, 1}));
}

}  // namespace
}  // namespace qedrin::customers
