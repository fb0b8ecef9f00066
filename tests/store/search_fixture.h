/*
 * Common base for tests that query stored calls. A test describes each call as a Row, inserts it
 * and keeps the returned id, then reduces a query result to its ids so that both content and order
 * can be compared at once.
 */
#pragma once
// Calls written straight into the table, with only the columns a search reads.
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::store::testing {

// An unset field is stored as NULL, which differs from empty text. Tests fill it by position, so
// reordering these same-typed fields would silently move values to other columns.
struct Row {
  std::optional<std::string> called_at;
  std::optional<std::string> phone;
  std::optional<std::string> transcript;
  std::optional<std::string> summary;
  std::optional<std::string> memo;
  std::optional<std::string> category;
  std::optional<std::string> facts;
  std::optional<std::string> contact_name;
};

class SearchTest : public qedrin::testing::StoreTest {
 public:
  // Parameter ?6 is used twice, so summary_line gets the same value as summary. Returns -1 after a
  // failed insert.
  std::int64_t put(const Row& r) {
    const std::string path = "/rec/" + std::to_string(++serial_) + ".m4a";
    auto id = store->with([&](Database& db) -> Result<std::int64_t> {
      QEDRIN_TRY_STATUS(run_write(
          db,
          "INSERT INTO calls(file_path, file_name, called_at, phone, transcript, summary, memo,"
          " category, facts, contact_name, summary_line) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,"
          " ?6)",
          path, "f.m4a", r.called_at, r.phone, r.transcript, r.summary, r.memo, r.category, r.facts, r.contact_name));
      return db.last_insert_rowid();
    });
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  template <typename T>
  static std::vector<std::int64_t> ids(const Result<std::vector<T>>& r) {
    EXPECT_TRUE(r.ok()) << r.error();
    std::vector<std::int64_t> out;
    if (r.ok())
      for (const auto& c : *r) out.push_back(c.id);
    return out;
  }

  // A local (Asia/Seoul under ctest) wall-clock moment.
  static std::chrono::system_clock::time_point local_moment(int y, int mo, int d, int h = 12) {
    // tm counts years from 1900 and months from 0; the -1 lets mktime work out daylight saving
    // itself.
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
  }

 private:
  int serial_ = 0;
};

}  // namespace qedrin::store::testing
