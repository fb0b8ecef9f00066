#pragma once
// A private archive.db per test and helpers to seed calls, events and
// customers at times relative to the database's local "now".
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "customers/customers_fixture.h"
#include "support/all_schema_parts.h"

namespace qedrin::phonelink::testing {

using Text = std::optional<std::string>;

// db_, sql() and scalar() come from the customers' fixture.
class PhonelinkTest : public customers::testing::CustomersTest {
 protected:
  PhonelinkTest() : CustomersTest(qedrin::testing::all_schema_parts()) {}

  // Runs one statement with the values bound to ?1, ?2, ...
  template <typename... Args>
  void run(const std::string& text, const Args&... values) {
    auto done = db_.with([&](store::Database& db) -> Status {
      auto stmt = db.prepare(text);
      if (!stmt.ok()) return err(stmt.error());
      QEDRIN_TRY_STATUS(stmt->bind_all(values...));
      return stmt->run();
    });
    ASSERT_TRUE(done.ok()) << done.error() << "\n" << text;
  }

  std::int64_t count(const std::string& sql) { return std::stoll(scalar(sql)); }

  // Local date `days` before today, "YYYY-MM-DD".
  std::string day(int days_ago) {
    return scalar("SELECT date('now','localtime','-" + std::to_string(days_ago) + " days')");
  }
  // Local time `seconds` before now, "YYYY-MM-DD HH:MM:SS".
  std::string ago(std::int64_t seconds) {
    return scalar("SELECT datetime('now','localtime','" + std::to_string(-seconds) + " seconds')");
  }
  // A recording's time form of a local "YYYY-MM-DD HH:MM:SS".
  static std::string rec_time(const std::string& stamp) {
    std::string t = stamp;
    if (t.size() > 10) t[10] = 'T';
    return t + "+09:00";
  }

  std::int64_t add_call(const Text& phone, const Text& called_at, const Text& contact_name = std::nullopt,
                        const Text& summary = std::nullopt, const Text& summary_line = std::nullopt,
                        const Text& memo = std::nullopt, const Text& facts = std::nullopt) {
    const std::string path = "/rec/" + std::to_string(++calls_) + ".m4a";
    run("INSERT INTO calls(file_path, file_name, phone, contact_name, called_at, summary, summary_line, memo, facts)"
        " VALUES(?1,?1,?2,?3,?4,?5,?6,?7,?8)",
        path, phone, contact_name, called_at, summary, summary_line, memo, facts);
    return std::stoll(scalar("SELECT max(id) FROM calls"));
  }
  void add_event(const std::string& phone, const std::string& at, const std::string& kind,
                 const std::string& dir = "in") {
    run("INSERT INTO phone_events(event_id, device_id, phone, at, dir, kind) VALUES(?1,'',?2,?3,?4,?5)",
        "e" + std::to_string(++events_), phone, at, dir, kind);
  }
  std::int64_t add_customer(const std::string& name, const Text& phone, const Text& mobile = std::nullopt,
                            const Text& notes = std::nullopt, const Text& grade = std::nullopt) {
    run("INSERT INTO customers(name, phone, mobile, notes, vip_level) VALUES(?1,?2,?3,?4,?5)", name, phone, mobile,
        notes, grade);
    return std::stoll(scalar("SELECT max(id) FROM customers"));
  }

 private:
  int calls_ = 0;
  int events_ = 0;
};

}  // namespace qedrin::phonelink::testing
