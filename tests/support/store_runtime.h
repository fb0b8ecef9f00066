#pragma once
// Fixtures with a database in a temporary runtime folder, and the two SQL
// helpers every store-backed test uses. Header-only: only test binaries that
// link the store include it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "store/calls.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::testing {

// Runs fixed SQL on the store's own connection; a failure fails the test.
inline void run_sql(store::Store& db, const std::string& text) {
  auto done = db.with([&](store::Database& conn) { return conn.exec(text); });
  ASSERT_TRUE(done.ok()) << done.error();
}

// The first column of the first row as text; "<null>" for NULL, "<none>" for no row.
inline std::string scalar_of(store::Store& db, const std::string& text) {
  auto v = db.with([&](store::Database& conn) -> Result<std::string> {
    auto stmt = conn.prepare(text);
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

// A temporary runtime folder that also holds the vault key, so a sealed
// setting never touches the user's key and goes with the folder.
class VaultRuntimeTest : public RuntimeDirTest {
 protected:
  VaultRuntimeTest() : vault_("VEY_CC_VAULT_KEY_FILE", vault_key_path().string()) {}
  std::filesystem::path vault_key_path() const { return runtime_.path() / "config" / "vault.key"; }

 private:
  ScopedEnv vault_;
};

// A store of the test's own on runtime/archive.db, opened on first use with
// `parts`.
class StoreTest : public VaultRuntimeTest {
 public:
  explicit StoreTest(store::SchemaParts parts = {store::schema_part()})
      : store(std::make_unique<store::Store>(db_path(), std::move(parts))) {}
  std::string db_path() const { return (runtime_.path() / "archive.db").string(); }
  void sql(const std::string& text) { run_sql(*store, text); }
  std::string scalar(const std::string& text) { return scalar_of(*store, text); }

  std::int64_t add_call(const std::string& path) {
    auto id = store::insert_scanned_call(*store, path, std::filesystem::path(path).filename().string(), std::nullopt,
                                         std::nullopt, "private", std::nullopt, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }

  std::unique_ptr<store::Store> store;
};

// The runtime folder's archive.db as the process-wide connection
// (store::db_conn) for the length of one test, opened with `parts`.
class StoreRuntimeTest : public VaultRuntimeTest {
 protected:
  explicit StoreRuntimeTest(store::SchemaParts parts = {store::schema_part()}) {
    store::db_conn().close();
    store::db_conn().set_schema(std::move(parts));
  }
  ~StoreRuntimeTest() override { store::db_conn().close(); }

  static void sql(const std::string& text) { run_sql(store::db_conn(), text); }
  static std::string scalar(const std::string& text) { return scalar_of(store::db_conn(), text); }
};

}  // namespace qedrin::testing
