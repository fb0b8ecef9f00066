/*
 * Gives each test an archive of its own inside the temporary runtime folder, together with helpers
 * that run SQL, read one value back as text and insert calls. A derived fixture can pass other
 * schema parts.
 */
#pragma once
// A temporary runtime folder with its own archive.db, and small helpers to
// put calls and rows in place.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "store/calls.h"
#include "store/store.h"
#include "support/customer_schema_parts.h"
#include "support/store_runtime.h"

namespace qedrin::customers::testing {

class CustomersTest : public qedrin::testing::VaultRuntimeTest {
 protected:
  explicit CustomersTest(store::SchemaParts parts = qedrin::testing::customer_schema_parts())
      : db_((runtime_.path() / "archive.db").string(), std::move(parts)) {}

  store::Store db_;

  void sql(const std::string& text) { qedrin::testing::run_sql(db_, text); }
  std::string scalar(const std::string& text) { return qedrin::testing::scalar_of(db_, text); }

  // Uses the path as the file name too. If the insert fails, the failure is recorded, the test
  // goes on, and the id returned is 0.
  std::int64_t add_call(const std::string& path, const std::optional<std::string>& called_at = std::nullopt,
                        const std::optional<std::string>& phone = std::nullopt,
                        const std::optional<std::string>& name = std::nullopt) {
    auto id = store::insert_scanned_call(db_, path, path, phone, name, "private", std::nullopt, called_at);
    EXPECT_TRUE(id.ok()) << id.error();
    return id.value_or(0);
  }
};

}  // namespace qedrin::customers::testing
