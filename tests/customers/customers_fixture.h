#pragma once
// A temporary runtime folder with its own archive.db, and small helpers to
// put calls and rows in place.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "store/calls.h"
#include "store/store.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::customers::testing {

class CustomersTest : public qedrin::testing::RuntimeDirTest {
 protected:
  store::Store db_{(runtime_.path() / "archive.db").string()};

  void sql(const std::string& text) {
    auto done = db_.with([&](store::Database& db) { return db.exec(text); });
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // The first column of the first row as text; "<null>" for NULL, "<none>" for no row.
  std::string scalar(const std::string& text) {
    auto v = db_.with([&](store::Database& db) -> Result<std::string> {
      auto stmt = db.prepare(text);
      if (!stmt.ok()) return err(stmt.error());
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) return std::string("<none>");
      if (stmt->is_null(0)) return std::string("<null>");
      return stmt->column_text(0);
    });
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : std::string();
  }

  std::int64_t add_call(const std::string& path, const std::optional<std::string>& called_at = std::nullopt,
                        const std::optional<std::string>& phone = std::nullopt,
                        const std::optional<std::string>& name = std::nullopt) {
    auto id = store::insert_scanned_call(db_, path, path, phone, name, "private", std::nullopt, called_at);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(0);
  }
};

}  // namespace qedrin::customers::testing
