/*
 * Drives the customer functions against a real SQLite archive: decoding a Customer from JSON,
 * saving, listing, searching, finding by phone number, reading notes and deleting. The tests built
 * on CustomersTest share its db_, and they put rows in with plain SQL where a state could not come
 * from save_customer, then read columns back as text to see what was really stored. Phone lookup
 * leans on an index table and a table of stale marks, so the order of changes and lookups matters
 * in those tests: a lookup brings the index up to date, a change only marks it.
 */
#include "customers/customer.h"

#include <gtest/gtest.h>

#include "customers_fixture.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using testing::CustomersTest;

// Sets just the name and the type. With no id the record is saved as a new row, and a test that
// wants an update fills in id itself.
Customer person(std::string name) {
  Customer c;
  c.name = std::move(name);
  c.type = "individual";
  return c;
}

// A text that does not parse is recorded as a failure without stopping the test, and a default
// Json goes to the decoder. The strict parser must therefore accept each case text, even those the
// decoder is meant to refuse.
Json parse(const std::string& text) {
  auto v = parse_strict(text);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Json();
}

// The members without the enclosing braces, so a test can append further keys, starting with a
// comma, and close the object itself.
constexpr const char* kRequired =
    R"("name":"가","type":"individual","marketing_consent":false,"sms_consent":true,"email_consent":false)";

TEST(CustomerDecoder, AcceptsMapAndSequenceForms) {
  // Unknown keys are ignored rather than refused: created_at is no field of the record and
  // birthDate is spelled differently from birth_date, yet decoding succeeds.
  auto map = customer_from_json(parse(std::string("{") + kRequired +
                                      R"(,"id":7,"customer_no":"X1","birthDate":"2000-01-01","created_at":5,)"
                                      R"("extra_phones":"02-1, 010"})"));
  ASSERT_TRUE(map.ok()) << map.error();
  EXPECT_EQ(map->id, 7);
  EXPECT_EQ(map->customer_no, "X1");
  EXPECT_EQ(map->birth_date, std::nullopt);  // camelCase key matches no field
  EXPECT_TRUE(map->sms_consent);
  EXPECT_EQ(map->extra_phones, "02-1, 010");

  // In the sequence form the position decides the field, in the order in which customer_to_json
  // writes the keys. Counting from 0, the name is at 2, the mobile at 4, the type at 8, the three
  // consents at 13 to 15, then vip_level, notes and extra_phones, 19 in all.
  auto seq = customer_from_json(parse(R"([null,null,"가",null,"010",null,null,null,"business",null,null,null,null,
                                          true,false,true,"gold","n",null])"));
  ASSERT_TRUE(seq.ok()) << seq.error();
  EXPECT_EQ(seq->id, std::nullopt);
  EXPECT_EQ(seq->mobile, "010");
  EXPECT_EQ(seq->type, "business");
  EXPECT_TRUE(seq->marketing_consent);
  EXPECT_TRUE(seq->email_consent);
  EXPECT_EQ(seq->vip_level, "gold");
  // Empty fields are written as null instead of being dropped, so the object has 19 members
  // however few are set.
  EXPECT_EQ(customer_to_json(*seq).size(), 19u);
}

TEST(CustomerDecoder, RefusesWithTheReason) {
  // Holds all required members, so a case built from it can fail only on the key it appends.
  const std::string base = std::string("{") + kRequired;
  // Each case breaks one rule, except the second, which lacks several fields and is refused for
  // the first one missing. The id cases show that no number is converted: 1e3 is whole but written
  // as a float, and 9223372036854775808 is one above the largest signed 64-bit value.
  struct Case {
    std::string json;
    std::string reason;
  } cases[] = {
      {R"({"name":"가","marketing_consent":false,"sms_consent":false,"email_consent":false})", "missing field `type`"},
      {R"({"type":"x","marketing_consent":false})", "missing field `name`"},
      {R"({"name":"가","type":"x","marketing_consent":false,"sms_consent":false})", "missing field `email_consent`"},
      {R"({"name":"가","type":"x","marketing_consent":1,"sms_consent":true,"email_consent":true})",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"name":"가","type":"x","marketing_consent":true,"sms_consent":"true","email_consent":true})",
       "invalid type: string \"true\", expected a boolean"},
      {base + R"(,"id":1.5})", "expected i64"},
      {base + R"(,"id":1e3})", "expected i64"},
      {base + R"(,"id":"3"})", "expected i64"},
      {base + R"(,"id":9223372036854775808})", "expected i64"},
      {base + R"(,"phone":5})", "expected a string"},
      {R"({"name":null,"type":"x","marketing_consent":false,"sms_consent":false,"email_consent":false})",
       "invalid type: null, expected a string"},
      {R"("가")", "expected struct Customer"},
      {"null", "expected struct Customer"},
      {R"([null,null,"가"])", "invalid length 3, expected struct Customer with 19 elements"},
      {R"([null,null,"가",null,null,null,null,null,"x",null,null,null,null,true,true,true,null,null,null,null])",
       "invalid length 20, expected fewer elements in array"},
      {R"([null,null,"가",null,null,null,null,null,"x",null,null,null,null,1,true,true,null,null,null])",
       "expected a boolean"},
  };
  for (const Case& c : cases) {
    auto r = customer_from_json(parse(c.json));
    ASSERT_FALSE(r.ok()) << c.json;
    // The reason is looked for anywhere in the message, so the decoder may put text such as a
    // field name around it.
    EXPECT_NE(r.error().find(c.reason), std::string::npos) << c.json << " -> " << r.error();
  }
}

// The number is the letter C and the row's id padded with zeros to six digits, so 1 gives C000001
// and 100 gives C000100.
TEST_F(CustomersTest, NumbersNewCustomersByTheirId) {
  auto first = save_customer(db_, person("가"));
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(scalar("SELECT customer_no FROM customers WHERE id=1"), "C000001");

  // Taking id 99 by hand makes the next insert get 100, which shows the padding with a longer id
  // without a hundred saves.
  sql("INSERT INTO customers(id, name) VALUES (99, 'x')");
  Customer sent = person("나");
  sent.customer_no = "C999999";  // the page's number is never stored
  auto hundredth = save_customer(db_, sent);
  ASSERT_TRUE(hundredth.ok());
  EXPECT_EQ(*hundredth, 100);
  EXPECT_EQ(scalar("SELECT customer_no FROM customers WHERE id=100"), "C000100");
  // The source is filled in on insert; the record sent here says nothing about it.
  EXPECT_EQ(scalar("SELECT source FROM customers WHERE id=100"), "callcenter");
}

// Trimming covers the ideographic space U+3000 and the no-break space U+00A0 as well as ASCII
// blanks, so a name made of these alone counts as empty.
TEST_F(CustomersTest, NameIsRequiredAndTrimmedOtherTextsAreNot) {
  for (const char* blank : {"", "  ", " \u3000\u00a0 "}) {
    auto r = save_customer(db_, person(blank));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "이름은 필수입니다");
  }
  // The refusal comes before anything is written, so the three attempts leave no row behind.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), "0");

  Customer c = person("\u3000 김철수 ");
  c.address1 = " 서울 ";
  c.email = "";
  auto id = save_customer(db_, c);
  ASSERT_TRUE(id.ok());
  // In SQL, joining NULL to text gives NULL for the whole expression, so typeof reports the unset
  // phone. The empty email shows as nothing between two bars: empty text is kept as empty text and
  // not turned into NULL.
  EXPECT_EQ(scalar("SELECT name || '|' || address1 || '|' || email || '|' || typeof(phone) FROM customers"),
            "김철수| 서울 ||null");
}

TEST_F(CustomersTest, UpdateOverwritesAndRefusesAMissingRow) {
  Customer c = person("가");
  c.extra_phones = "010-1";
  c.marketing_consent = true;
  auto id = save_customer(db_, c);
  ASSERT_TRUE(id.ok());
  // An old stamp makes the renewal visible even if both saves fall within the same second.
  sql("UPDATE customers SET updated_at='2000-01-01 00:00:00'");

  // A save with an id replaces the whole record: fields left unset here, such as extra_phones,
  // become NULL, and the consent goes back to false. The customer number is the exception and
  // stays as first given.
  Customer edit = person("가나");
  edit.id = *id;
  edit.customer_no = "C777777";
  auto again = save_customer(db_, edit);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *id);
  // The parts run together: the name 가나, the number C000001, the consent 0, then null as the type
  // of extra_phones.
  EXPECT_EQ(scalar("SELECT name || customer_no || marketing_consent || typeof(extra_phones) FROM customers"),
            "가나C0000010null");
  EXPECT_NE(scalar("SELECT updated_at FROM customers"), "2000-01-01 00:00:00");

  // Deleted in another window: the save says so and writes nothing.
  ASSERT_TRUE(delete_customer(db_, *id).ok());
  auto lost = save_customer(db_, edit);
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), kNoSuchCustomer);
  // An update that finds no row must not turn into an insert, or the deleted customer would come
  // back.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), "0");
}

// The customer screen merges its notes, then saves the record: a line the
// paired phone files between the two is kept. What the screen's merge has
// already written (lines the user removed, the user's own text) stands.
TEST_F(CustomersTest, ARecordSaveKeepsNoteLinesFiledSinceTheNotesWereMerged) {
  // stored is the column just before the save, sent is what the screen hands over, and kept is the
  // column afterwards. A sent value of nullopt does not wipe a phone line, but over empty stored
  // text it leaves NULL, which reads back as <null>.
  struct Case {
    const char* stored;
    std::optional<std::string> sent;
    const char* kept;
  };
  const Case cases[] = {
      {"원래 메모\n페이지가 적음\n[폰 10:02] 다시 전화 요망", "원래 메모\n페이지가 적음",
       "원래 메모\n페이지가 적음\n[폰 10:02] 다시 전화 요망"},
      {"원래 메모", "원래 메모\n페이지가 적음", "원래 메모\n페이지가 적음"},
      {"", std::nullopt, "<null>"},
      {"[폰 10:02] 다시 전화 요망", std::nullopt, "[폰 10:02] 다시 전화 요망"},
  };
  for (const auto& c : cases) {
    // Customers of earlier cases stay in the table, so the update and the read below must both
    // name the id.
    auto id = save_customer(db_, person("가"));
    ASSERT_TRUE(id.ok()) << id.error();
    // Written past save_customer, as another writer would do it. The text goes straight into a
    // quoted SQL literal, so a stored text in the table above must not contain a single quote.
    sql("UPDATE customers SET notes = '" + std::string(c.stored) + "' WHERE id = " + std::to_string(*id));
    Customer edit = person("가");
    edit.id = *id;
    edit.notes = c.sent;
    ASSERT_TRUE(save_customer(db_, edit).ok());
    const std::string now = scalar("SELECT notes FROM customers WHERE id = " + std::to_string(*id));
    EXPECT_EQ(now, c.kept) << c.stored;
  }
}

// A nonzero consent such as 5 reads as true. Text in a consent column or a blob in a text column
// makes that one row unreadable; it is skipped and the call still succeeds with the others.
TEST_F(CustomersTest, RowsReadConsentsAndLeaveOutUnreadableRows) {
  sql("INSERT INTO customers(name, marketing_consent, sms_consent, email_consent) VALUES ('a', 0, 1, 5);"
      "INSERT INTO customers(name, sms_consent) VALUES ('b', 'yes');"
      "INSERT INTO customers(name, phone) VALUES ('c', x'3031');");
  auto all = list_customers(db_, "");
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 1u);
  const Json j = customer_to_json(all->front());
  // Comparing the exact text also fixes the order of the keys. The customer_no is null because the
  // row was inserted by SQL, and numbers are given out by save_customer.
  EXPECT_EQ(to_json_text(j),
            R"({"id":1,"customer_no":null,"name":"a","phone":null,"mobile":null,"email":null,"birth_date":null,)"
            R"("gender":null,"type":"individual","business_no":null,"postal_code":null,"address1":null,)"
            R"("address2":null,"marketing_consent":false,"sms_consent":true,"email_consent":true,)"
            R"("vip_level":null,"notes":null,"extra_phones":null})");
}

// The query is trimmed and matched as a substring of the name, phone, mobile or customer number.
// Results come ordered by name in byte order, so digits precede capitals and capitals precede
// small letters.
TEST_F(CustomersTest, SearchIsALikeSubstring) {
  sql("INSERT INTO customers(name, phone, mobile, customer_no) VALUES"
      " ('KIM', '02-123-4567', NULL, 'C000001'),"
      " ('50% 할인', NULL, '010-5555-0000', 'C000002'),"
      " ('a_b', NULL, NULL, 'C000003'),"
      " ('axb', NULL, NULL, 'C000004'),"
      " ('Lee', NULL, NULL, 'C000005')");
  // Puts the searched words into columns that the search must ignore; if one of them were
  // searched, Lee would turn up for kim or 123-45.
  sql("UPDATE customers SET email='kim@x', notes='KIM', extra_phones='02-123-4567' WHERE name='Lee'");
  // The blank query is trimmed to nothing and lists everyone. In 0%할 the percent sign stands for
  // the "% " between the 0 and the 할, and a_b also finds axb because the underscore matches one
  // character of any kind.
  struct Case {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"  ", {"50% 할인", "KIM", "Lee", "a_b", "axb"}},
      {"%", {"50% 할인", "KIM", "Lee", "a_b", "axb"}},  // % and _ keep their LIKE meaning
      {"a_b", {"a_b", "axb"}},
      {"0%할", {"50% 할인"}},
      {"kim", {"KIM"}},  // ASCII case does not matter; email and notes are not searched
      {" 123-45 ", {"KIM"}},
      {"1234567", {}},  // numbers as spelled
      {"C000002", {"50% 할인"}},
      {"5555", {"50% 할인"}},
      {"\\", {}},
  };
  for (const Case& c : cases) {
    auto r = list_customers(db_, c.query);
    ASSERT_TRUE(r.ok()) << r.error();
    std::vector<std::string> names;
    for (const Customer& cu : *r) names.push_back(cu.name);
    EXPECT_EQ(names, c.names) << "query [" << c.query << "]";
  }
}

TEST_F(CustomersTest, ListStopsAt500) {
  // Makes 501 rows, one more than the list returns. The zero padding makes name order equal number
  // order, so n0001 in front shows that the cut falls at the end.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<501)"
      " INSERT INTO customers(name) SELECT printf('n%04d', i) FROM n");
  auto r = list_customers(db_, "");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->size(), 500u);
  EXPECT_EQ(r->front().name, "n0001");
}

// Both sides are reduced to their digits and must then be equal in full; a part of a number does
// not match. The extra_phones text is split at commas first, so 02-000-0000 and 010 1111 2222 are
// two numbers and never one long run.
TEST_F(CustomersTest, LookupByPhoneComparesDigits) {
  sql("INSERT INTO customers(name, phone, mobile, extra_phones) VALUES"
      " ('mobile', NULL, '01000000000', NULL),"
      " ('extra', '02-1', NULL, '02-000-0000, 010 1111 2222'),"
      " ('second', NULL, '010-1111-2222', NULL),"
      " ('plus', '+82-10-3333-4444', NULL, NULL),"
      " ('commas', NULL, NULL, ',,')");
  // A name of nullopt means that the lookup succeeds and finds nobody, which is not an error.
  struct Case {
    std::string query;
    std::optional<std::string> name;
  } cases[] = {
      {"010-0000-0000", "mobile"},
      {"tel:010 0000 0000", "mobile"},
      {"0100000000", std::nullopt},  // one digit short
      {"(010) 1111-2222", "extra"},  // second piece of extra_phones; lower id wins
      {"020000000", "extra"},
      {"821033334444", "plus"},
      {"010-3333-4444", std::nullopt},  // digits only, no country-code folding
      {"02-1", "extra"},
  };
  for (const Case& c : cases) {
    auto r = get_customer_by_phone(db_, c.query);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r ? std::optional<std::string>((*r)->name) : std::nullopt, c.name) << c.query;
  }
}

TEST_F(CustomersTest, LookupByPhoneFollowsEveryChangeOfTheNumbers) {
  // Later steps pass 02-111 from a to b and then to c, so an index entry left over from an earlier
  // owner would give the wrong name.
  sql("INSERT INTO customers(name, phone, mobile, extra_phones) VALUES ('a', '02-111', NULL, NULL),"
      " ('b', NULL, '010-2', '031-3')");
  // Gives "-" for no match; a failed lookup gives the same text but is recorded as a failure
  // first.
  const auto who = [&](const char* phone) -> std::string {
    auto r = get_customer_by_phone(db_, phone);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r ? (*r)->name : "-";
  };
  EXPECT_EQ(who("02111"), "a");  // the index of numbers is built here
  // Two customers change before the next lookup, so both stale marks must be worked off together,
  // with the old digits removed and the new ones added.
  sql("UPDATE customers SET phone='02-999' WHERE name='a'");
  sql("UPDATE customers SET extra_phones='031-3, 02-111' WHERE name='b'");
  EXPECT_EQ(who("02-111"), "b");
  EXPECT_EQ(who("02-999"), "a");
  EXPECT_EQ(who("0313"), "b");
  sql("DELETE FROM customers WHERE name='b'");
  sql("INSERT INTO customers(name, mobile) VALUES ('c', '02 111')");
  EXPECT_EQ(who("02111"), "c");
  EXPECT_EQ(who("0102"), "-");
  // The last lookup has used up the marks left by the delete and the insert.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customer_phones_stale"), "0");
  // Only the numbers of a and c remain, so those of the deleted b are gone from the index. The
  // inner query sorts the rows so that the joined text has a settled order.
  EXPECT_EQ(scalar("SELECT group_concat(digits, ' ') FROM (SELECT digits FROM customer_phones ORDER BY digits)"),
            "02111 02999");
}

// The lookup only reads: with the archive unwritable (another program's
// lock, a full disk) the index cannot be brought up to date, and a customer
// saved since is still found.
TEST_F(CustomersTest, LookupByPhoneAnswersWhileTheArchiveCannotBeWritten) {
  sql("INSERT INTO customers(name, mobile) VALUES ('a', '010-1111-2222')");
  // Builds the index while writing is still possible, so that b, added next, is the one customer
  // missing from it.
  ASSERT_TRUE(get_customer_by_phone(db_, "01011112222").ok());
  sql("INSERT INTO customers(name, mobile) VALUES ('b', '010-3333-4444')");
  // With query_only on, SQLite refuses writes on this connection and goes on answering reads,
  // which stands in for a locked or full archive.
  ASSERT_TRUE(db_.with([](store::Database& c) { return c.exec("PRAGMA query_only=ON"); }).ok());
  for (const auto& [phone, want] : {std::pair{"010-3333-4444", "b"}, {"01011112222", "a"}, {"0109", "-"}}) {
    auto r = get_customer_by_phone(db_, phone);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r ? (*r)->name : "-", want) << phone;
  }
  ASSERT_TRUE(db_.with([](store::Database& c) { return c.exec("PRAGMA query_only=OFF"); }).ok());
  // The mark for b must survive the failed update of the index, or later lookups would take the
  // index as complete without b.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customer_phones_stale"), "1");
}

TEST_F(CustomersTest, AFileWithoutTheIndexOfNumbersHasEveryCustomerIndexedWhenOpened) {
  sql("INSERT INTO customers(name, phone, mobile, extra_phones) VALUES ('a', '02-111', NULL, NULL),"
      " ('b', NULL, '010-2', '031-3, 02-5')");
  // A file of the version before the index: no index tables, no triggers.
  sql("DROP TABLE customer_phones; DROP TABLE customer_phones_stale; DROP TRIGGER customers_phones_ai;"
      " DROP TRIGGER customers_phones_au; DROP TRIGGER customers_phones_ad;");
  sql("UPDATE customers SET phone='02-999' WHERE name='a'");  // while no trigger marks it
  // Closing makes the next lookup open the file again, and opening is what creates the missing
  // tables and triggers and gets the existing customers indexed.
  db_.close();
  for (auto [phone, name] : {std::pair{"02999", "a"}, {"0102", "b"}, {"025", "b"}, {"02111", "-"}}) {
    auto r = get_customer_by_phone(db_, phone);
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(*r ? (*r)->name : "-", name) << phone;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customer_phones_stale"), "0");
  // In LIKE each underscore stands for one character, so the pattern counts the triggers ending in
  // ai, au and ad.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'customers_phones_a_'"), "3");
}

TEST(PhoneLookupParams, EveryFormThenEveryFormAgain) {
  using V = std::vector<std::string>;
  const struct {
    V forms;
    V want;
  } cases[] = {
      {{}, {}},
      {{"0101"}, {"0101", "0101"}},
      {{"a", "b", "c"}, {"a", "b", "c", "a", "b", "c"}},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_lookup_params(c.forms), c.want);
  // Fits the doubled list for three forms: its second copy sits at parameters 4 to 6. A count of 0
  // gives empty text.
  EXPECT_EQ(store::numbered_placeholders(4, 3), "?4,?5,?6");
  EXPECT_EQ(store::numbered_placeholders(1, 0), "");
}

TEST_F(CustomersTest, LookupWithoutDigitsDoesNotTouchTheDatabase) {
  // A folder where the database would be makes every open fail.
  std::filesystem::create_directories(runtime_.path() / "archive.db");
  // A query without digits is answered as no match before the archive is opened.
  auto none = get_customer_by_phone(db_, "없음-+");
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_FALSE(none->has_value());
  // The control for the check above: with digits the same lookup has to open the archive, and the
  // open fails.
  EXPECT_FALSE(get_customer_by_phone(db_, "010").ok());
  EXPECT_EQ(customer_notes(db_, 1), "");  // never fails
}

// A customer without notes and an id that does not exist both read as empty text. Deleting an id
// that is already gone counts as success.
TEST_F(CustomersTest, NotesAndDelete) {
  sql("INSERT INTO customers(name, notes) VALUES ('a', NULL), ('b', '메모')");
  EXPECT_EQ(customer_notes(db_, 1), "");
  EXPECT_EQ(customer_notes(db_, 2), "메모");
  EXPECT_EQ(customer_notes(db_, 42), "");
  EXPECT_TRUE(delete_customer(db_, 2).ok());
  EXPECT_TRUE(delete_customer(db_, 2).ok());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM customers"), "1");
}

}  // namespace
}  // namespace qedrin::customers
