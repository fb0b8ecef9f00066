/*
 * Lets a test compare a database's schema as plain text. The two readers query SQLite's catalogue
 * through the fixture's own store, while write_fixture uses the raw SQLite API, so a file can
 * exist before a store opens it. The constants hold one table layout twice, as column definitions
 * and as the bare list that columns() would return for it.
 */
#pragma once
// Reading a database's schema back, and writing a file as an earlier version
// left it, for the tests of how the store opens archive.db.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/store_runtime.h"

namespace qedrin::testing {

// scalar() answers one value, so group_concat folds the sorted names into one text that is split
// again below. With no match the aggregate is NULL and the result is the single entry "<null>",
// not an empty list.
inline std::vector<std::string> names(StoreTest& t, const std::string& type) {
  const std::string joined =
      t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type='" + type +
               "' AND name NOT LIKE 'sqlite_autoindex%' ORDER BY name)");
  std::vector<std::string> out;
  std::string cur;
  // The added comma flushes the last name: "a,b," gives "a" and "b".
  for (char c : joined + ",") {
    if (c == ',') {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

inline std::string columns(StoreTest& t, const std::string& table) {
  return t.scalar("SELECT group_concat(name, ',') FROM (SELECT name FROM pragma_table_info('" + table +
                  "') ORDER BY cid)");
}

// Writes a database file directly, without the store, as an earlier version left it.
inline void write_fixture(const std::string& path, const std::string& sql) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg);
  // The message is copied before it is freed, and the handle is closed before the assertion,
  // because a failed ASSERT leaves the function at once.
  const std::string text = msg != nullptr ? msg : "";
  sqlite3_free(msg);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

inline constexpr const char* kBaseCalls =
    "id INTEGER PRIMARY KEY AUTOINCREMENT, file_path TEXT NOT NULL UNIQUE, file_name TEXT NOT NULL, "
    "phone TEXT, contact_name TEXT, contact_type TEXT NOT NULL DEFAULT 'private', direction TEXT, "
    "called_at TEXT, duration_sec INTEGER NOT NULL DEFAULT 0, transcript TEXT, summary TEXT, memo TEXT, "
    "speakers TEXT, status TEXT NOT NULL DEFAULT 'pending', error TEXT, processed_at TEXT, "
    "created_at TEXT NOT NULL DEFAULT (datetime('now'))";

// Keep the order of kBaseCalls and put no spaces after the commas: columns() joins by declaration
// order with a bare comma.
inline constexpr const char* kBaseColumns =
    "id,file_path,file_name,phone,contact_name,contact_type,direction,called_at,duration_sec,transcript,"
    "summary,memo,speakers,status,error,processed_at,created_at";

}  // namespace qedrin::testing
