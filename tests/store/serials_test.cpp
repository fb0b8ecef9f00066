/*
 * Checks looking up calls by a serial number held in their facts JSON. Calls are inserted with
 * well-formed, empty and broken facts, and the ids returned are compared in order, newest first.
 */
#include "store/serials.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "search_fixture.h"

namespace qedrin::store::testing {
namespace {

using Ids = std::vector<std::int64_t>;

// The argument is pasted in as JSON, so it must be a complete array.
std::string facts_with(const std::string& serials) { return R"({"serials":)" + serials + "}"; }

TEST_F(SearchTest, SerialRules) {
  const auto a = put({"2024-01-01", {}, {}, {}, {}, {}, facts_with(R"(["sn-4412", "X9"])"), {}});
  const auto b = put({"2024-01-02", {}, {}, {}, {}, {}, facts_with(R"(["SN-4412"])"), {}});
  const auto spaced = put({"2024-01-03", {}, {}, {}, {}, {}, facts_with(R"(["SN 4412"])"), {}});
  put({"2024-01-04", {}, {}, {}, {}, {}, "", {}});
  put({"2024-01-05", {}, {}, {}, {}, {}, "{broken json", {}});  // counts as no facts
  // Valid JSON whose top level is an array has no serials and must not make the lookup fail.
  put({"2024-01-06", {}, {}, {}, {}, {}, R"(["not an object"])", {}});
  struct Case {
    const char* serial;
    std::optional<std::int64_t> exclude;
    Ids expected;
  };
  // With b excluded, SN-4412 finds only a. The X9 rows expect nothing although call a does hold
  // X9, and the padded one shows that length is judged after trimming.
  const Case cases[] = {
      {"SN-4412", {}, {b, a}},
      {"  sn-4412 ", {}, {b, a}},  // trimmed, ASCII case ignored
      {"SN-4412", b, {a}},
      {"SN4412", {}, {}},  // a hyphen must agree
      {"SN 4412", {}, {spaced}},
      {"4412", {}, {}},  // a part does not match
      {"X9", {}, {}},    // fewer than four characters: not looked up
      {" X9  ", {}, {}},
      {"가나다라", {}, {}},
  };
  for (const Case& k : cases) EXPECT_EQ(ids(calls_by_serial(*store, k.serial, k.exclude)), k.expected) << k.serial;
}

TEST_F(SearchTest, SerialsAtMostFiftyNewestFirst) {
  // Integer division puts two ids on each day: 1 and 2 on the 1st, up to 59 and 60 on the 30th.
  // The fifty returned out of sixty therefore include ties.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<60) "
      "INSERT INTO calls(file_path, file_name, called_at, facts) "
      "SELECT '/s/'||i, 'f', printf('2024-01-%02d', (i+1)/2), '{\"serials\":[\"AB-12\"]}' FROM n");
  auto r = calls_by_serial(*store, "ab-12", std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error();
  ASSERT_EQ(r->size(), 50u);
  EXPECT_EQ((*r)[0].id, 60);  // 2024-01-30 holds ids 59 and 60: larger id first
  EXPECT_EQ((*r)[1].id, 59);
  EXPECT_EQ(*(*r)[0].called_at, "2024-01-30");
  EXPECT_EQ(nlohmann::ordered_json((*r)[0]).dump(),
            R"({"id":60,"called_at":"2024-01-30","phone":null,"contact_name":null,"summary_line":null})");
}

}  // namespace
}  // namespace qedrin::store::testing
