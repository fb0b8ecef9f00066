/*
 * Tests two steps that shape query results: sorting timeline lines by their time text, and turning
 * statement rows into due items. The collectors get rows of literals instead of seeded tables,
 * which lets the test place a NULL or a number where another type is expected.
 */
#include "phonelink/queries.h"

#include <gtest/gtest.h>

#include "support/all_schema_parts.h"
#include "support/store_runtime.h"

namespace qedrin::phonelink {
namespace {

using store::Database;

TEST(SortTimeline, NewestFirstByTextStableForEqualTimes) {
  // As text, "2026-03-01" is a prefix of "2026-03-01 18:00" and so ranks as older. The three lines
  // of 18:00 keep their input order.
  std::vector<TimelineLine> lines = {
      {"2026-03-01 18:00", "rec", "first"}, {"2026-03-02 09:00", "missed", ""},   {"2026-03-01 18:00", "answered", ""},
      {"2026-03-01", "rec", "prefix"},      {"2026-03-01 18:00", "rec", "third"},
  };
  sort_timeline_desc(lines);
  std::string order;
  for (const auto& l : lines) order += l.kind + ":" + l.line + " ";
  EXPECT_EQ(order, "missed: rec:first answered: rec:third rec:prefix ");
  std::vector<TimelineLine> empty;
  sort_timeline_desc(empty);
  EXPECT_TRUE(empty.empty());
}

class DueCollectors : public testing::StoreTest {
 protected:
  DueCollectors() : StoreTest(testing::all_schema_parts()) {}
};

TEST_F(DueCollectors, RowsThatDoNotMapAreLeftOut) {
  auto items = store->with([](Database& db) -> Result<std::vector<DueItem>> {
    auto none = db.prepare("SELECT 1, 0, '', '', '', '' WHERE 0");
    if (!none.ok()) return err(none.error());
    if (!collect_due_callbacks(*none).empty()) return err("rows from nothing");
    // The row with id 6 has NULL in its second column and is skipped; row 7 behind it is still
    // read.
    auto stmt = db.prepare(
        "SELECT 5, 0, '0101', '김', '메모', '2026-01-01' UNION ALL SELECT 6, NULL, '0102', '', '', '' "
        "UNION ALL SELECT 7, 3, 'x', 'y', 'z', 'w'");
    if (!stmt.ok()) return err(stmt.error());
    auto callbacks = collect_due_callbacks(*stmt);
    // Row 10 has the integer 12 as its time and is left out. The time of row 9 is cut to the
    // minute and its 'T' becomes a blank.
    auto todo = db.prepare(
        "SELECT 9, '0101', '박', '2026-03-05T09:07:30+09:00', '견적' UNION ALL "
        "SELECT 10, '0101', '박', 12, '견적'");
    if (!todo.ok()) return err(todo.error());
    auto todos = collect_due_todos(*todo);
    callbacks.insert(callbacks.end(), todos.begin(), todos.end());
    return callbacks;
  });
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 3u);
  EXPECT_EQ((*items)[0], (DueItem{"callback", 5, 0, "0101", "김", "메모", "2026-01-01", ""}));
  EXPECT_EQ((*items)[1].id, 7);
  EXPECT_EQ((*items)[2], (DueItem{"todo", 0, 9, "0101", "박", "견적", "", "2026-03-05 09:07"}));
}

}  // namespace
}  // namespace qedrin::phonelink
