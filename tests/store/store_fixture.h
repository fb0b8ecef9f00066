#pragma once
// A private folder per test with its own archive.db and vault key.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "store/calls.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace qedrin::store::testing {

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qedrin-store-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class StoreTest : public ::testing::Test {
 public:
  void SetUp() override {
    ::setenv("VEY_CC_VAULT_KEY_FILE", (dir.path() / "config" / "vault.key").c_str(), 1);
    store = std::make_unique<Store>((dir.path() / "runtime" / "archive.db").string());
  }
  void TearDown() override { ::unsetenv("VEY_CC_VAULT_KEY_FILE"); }

  std::string db_path() const { return (dir.path() / "runtime" / "archive.db").string(); }

  // Runs fixed SQL on the store's own connection.
  void sql(const std::string& text) {
    auto done = store->with([&](Database& db) { return db.exec(text); });
    ASSERT_TRUE(done.ok()) << done.error();
  }

  // The first column of the first row as text ("" for none or NULL).
  std::string scalar(const std::string& text) {
    auto v = store->with([&](Database& db) -> Result<std::string> {
      auto stmt = db.prepare(text);
      if (!stmt.ok()) return err(stmt.error());
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row || stmt->is_null(0)) return std::string();
      return stmt->column_text(0);
    });
    EXPECT_TRUE(v.ok()) << v.error();
    return v.ok() ? *v : std::string();
  }

  std::int64_t add_call(const std::string& path) {
    auto id = insert_scanned_call(*store, path, std::filesystem::path(path).filename().string(), std::nullopt,
                                  std::nullopt, "private", std::nullopt, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  TempFolder dir;
  std::unique_ptr<Store> store;
};

}  // namespace qedrin::store::testing
