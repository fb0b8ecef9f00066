/*
 * Creates the customer tables and maintains customer_phones, an index from bare digits to customer
 * ids. Triggers cannot easily split and clean the numbers in SQL, so they just mark a new or
 * changed customer in customer_phones_stale, and refresh_customer_phones later computes the digits
 * in C++ and removes the marks. Until that refresh, a new or changed customer has no rows in the
 * index, so code that reads it must refresh first or miss those customers. Opening adds the extra
 * column, then the index, then refreshes.
 */
#include "customers/schema.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/phone.h"
#include "store/durable.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;
using store::Statement;

// IF NOT EXISTS lets this text run against a file that already has the tables, but it also means
// that a column added here does not reach such a file; that takes a step like the one for
// extra_phones in open_customers. The UNIQUE(name, phone) pair is what lets INSERT OR IGNORE
// detect a known phonebook entry. datetime('now') is UTC.
constexpr std::string_view kTables =
    "CREATE TABLE IF NOT EXISTS agents (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  name TEXT NOT NULL,\n"
    "  is_active INTEGER NOT NULL DEFAULT 1,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS customers (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  customer_no TEXT,\n"
    "  name TEXT NOT NULL,\n"
    "  phone TEXT,\n"
    "  mobile TEXT,\n"
    "  email TEXT,\n"
    "  birth_date TEXT,\n"
    "  gender TEXT,\n"
    "  type TEXT NOT NULL DEFAULT 'individual',\n"
    "  business_no TEXT,\n"
    "  postal_code TEXT,\n"
    "  address1 TEXT,\n"
    "  address2 TEXT,\n"
    "  source TEXT DEFAULT 'callcenter',\n"
    "  marketing_consent INTEGER NOT NULL DEFAULT 0,\n"
    "  sms_consent INTEGER NOT NULL DEFAULT 0,\n"
    "  email_consent INTEGER NOT NULL DEFAULT 0,\n"
    "  vip_level TEXT,\n"
    "  notes TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  updated_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_customers_phone ON customers(phone);\n"
    "CREATE INDEX IF NOT EXISTS idx_customers_mobile ON customers(mobile);\n"
    "CREATE INDEX IF NOT EXISTS idx_customers_name ON customers(name);\n"
    "CREATE TABLE IF NOT EXISTS phonebook (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  name TEXT NOT NULL,\n"
    "  phone TEXT NOT NULL,\n"
    "  source TEXT,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now')),\n"
    "  UNIQUE(name, phone)\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_phonebook_name ON phonebook(name);\n"
    "CREATE TABLE IF NOT EXISTS callbacks (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  phone TEXT,\n"
    "  contact_name TEXT,\n"
    "  call_id INTEGER,\n"
    "  remind_at TEXT NOT NULL,\n"
    "  note TEXT,\n"
    "  done INTEGER NOT NULL DEFAULT 0,\n"
    "  created_by_agent_id INTEGER,\n"
    "  created_at TEXT NOT NULL DEFAULT (datetime('now'))\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_callbacks_remind_at ON callbacks(remind_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_callbacks_done ON callbacks(done);\n";

// The digits of every customer's numbers, kept for the lookups by number: the
// triggers mark a changed customer, refresh_customer_phones indexes it again.
constexpr std::string_view kPhoneIndex =
    "CREATE TABLE IF NOT EXISTS customer_phones (digits TEXT NOT NULL, customer_id INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS idx_customer_phones_digits ON customer_phones(digits, customer_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_customer_phones_customer ON customer_phones(customer_id);\n"
    "CREATE TABLE IF NOT EXISTS customer_phones_stale (customer_id INTEGER PRIMARY KEY);\n"
    "CREATE TRIGGER IF NOT EXISTS customers_phones_ai AFTER INSERT ON customers BEGIN\n"
    "  INSERT OR IGNORE INTO customer_phones_stale(customer_id) VALUES (new.id);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS customers_phones_au AFTER UPDATE OF id, phone, mobile, extra_phones"
    " ON customers BEGIN\n"
    "  DELETE FROM customer_phones WHERE customer_id = old.id;\n"
    "  INSERT OR IGNORE INTO customer_phones_stale(customer_id) VALUES (new.id);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS customers_phones_ad AFTER DELETE ON customers BEGIN\n"
    "  DELETE FROM customer_phones WHERE customer_id = old.id;\n"
    "  DELETE FROM customer_phones_stale WHERE customer_id = old.id;\n"
    "END;\n";

// Empties the index and marks every customer, leaving the actual indexing to the next refresh. OR
// IGNORE passes over customers that the triggers have already marked.
constexpr std::string_view kPhoneIndexFill =
    "DELETE FROM customer_phones;\n"
    "INSERT OR IGNORE INTO customer_phones_stale(customer_id) SELECT id FROM customers;\n";

// The digits of the main, mobile and each comma-separated further number;
// a number with no digits matches nothing and is left out.
std::vector<std::string> customer_phone_digits(const Statement& s) {
  // Columns 1 to 3 must be phone, mobile and extra_phones, as in the SELECT of
  // refresh_customer_phones. Phone "02-123", mobile NULL and extra "010-45,,x" give "02123" and
  // "01045". A number entered twice is returned twice.
  std::vector<std::string> out;
  const auto add = [&](std::string_view number) {
    std::string d = digits_only(number);
    if (!d.empty()) out.push_back(std::move(d));
  };
  for (int col : {1, 2}) {
    if (auto text = s.column_text(col); !s.is_null(col) && text.ok()) add(*text);
  }
  if (auto extra = s.column_text(3); !s.is_null(3) && extra.ok()) {
    std::string_view rest = *extra;
    // The piece is added before the test for a missing comma, so the last number, or a single one,
    // is not lost.
    while (true) {
      const auto comma = rest.find(',');
      add(rest.substr(0, comma));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

// The later column, then the index of the numbers: its triggers name that
// column. A file without the index has every customer indexed.
Status open_customers(Database& db) {
  QEDRIN_TRY_STATUS(store::add_column_if_missing(db, "customers", "extra_phones", "extra_phones TEXT"));
  // Without a write lock while the index is there, and its refresh only a
  // help: a file that cannot be written is still opened for reading.
  auto indexed = store::table_exists(db, "customer_phones");
  if (!indexed.ok()) return err(indexed.error());
  // Running the text again on an indexed file restores an index or trigger that is missing and
  // leaves the rest alone. The fill is not repeated, so existing entries are kept.
  if (*indexed) {
    QEDRIN_TRY_STATUS(db.exec(kPhoneIndex));
  } else {
    // The index and the marks for all customers have to be committed together. If the table were
    // saved without the marks, the next opening would take the branch above and older customers
    // would stay out of the index.
    QEDRIN_TRY_STATUS(store::in_transaction(db, [&](Database&) -> Status {
      // Asked again inside the transaction, because another connection can have created the table
      // since the first check; the fill then belongs to that connection.
      auto existed = store::table_exists(db, "customer_phones");
      if (!existed.ok()) return err(existed.error());
      QEDRIN_TRY_STATUS(db.exec(kPhoneIndex));
      if (!*existed) QEDRIN_TRY_STATUS(db.exec(kPhoneIndexFill));
      return ok_status();
    }));
  }
  (void)refresh_customer_phones(db);
  return ok_status();
}

}  // namespace

// open_customers alters the customers table and hangs triggers on it, so kTables has to be applied
// before it.
store::SchemaPart schema_part() { return {kTables, open_customers}; }

Status refresh_customer_phones(Database& db) {
  // With no marks this ends after one small read and opens no transaction, so calling it before
  // each lookup costs little.
  auto pending = store::has_rows(db, "SELECT 1 FROM customer_phones_stale LIMIT 1");
  if (!pending.ok()) return err(pending.error());
  if (!*pending) return ok_status();
  return store::in_transaction(db, [&](Database&) -> Status {
    // The join passes over a mark whose customer no longer exists. The loop writes to
    // customer_phones alone, so it does not disturb the two tables this statement is still
    // reading.
    auto rows = db.prepare(
        "SELECT c.id, c.phone, c.mobile, c.extra_phones FROM customer_phones_stale s"
        " JOIN customers c ON c.id = s.customer_id");
    if (!rows.ok()) return err(rows.error());
    auto put = db.prepare("INSERT INTO customer_phones(digits, customer_id) VALUES (?1, ?2)");
    if (!put.ok()) return err(put.error());
    auto clear = db.prepare("DELETE FROM customer_phones WHERE customer_id = ?1");
    if (!clear.ok()) return err(clear.error());
    while (true) {
      auto row = rows->step();
      if (!row.ok()) return err(row.error());
      if (!*row) break;
      const std::int64_t id = rows->column_int64(0);
      // SQLite refuses new bindings on a statement that has run and not been reset. Deleting the
      // customer's old entries first keeps a second indexing from doubling them.
      clear->reset();
      QEDRIN_TRY_STATUS(clear->bind(1, id));
      QEDRIN_TRY_STATUS(clear->run());
      for (const std::string& digits : customer_phone_digits(*rows)) {
        put->reset();
        QEDRIN_TRY_STATUS(put->bind_all(digits, id));
        QEDRIN_TRY_STATUS(put->run());
      }
    }
    // The marks go last and in the same transaction as the new entries, so a failure on the way
    // returns before they are cleared and the customers remain due for the next refresh.
    return db.exec("DELETE FROM customer_phones_stale");
  });
}

}  // namespace qedrin::customers
