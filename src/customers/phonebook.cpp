/*
 * Stores name and number pairs, looks them up by name or by number, and uses them to fill in calls
 * that have just a name. A name counts as resolved when exactly one distinct number is stored for
 * it. Functions taking a Database run on the caller's connection; those taking a Store obtain one
 * through db.with.
 */
#include "customers/phonebook.h"

#include <vector>

#include "core/utf8.h"
#include "store/call_features.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::customers {

using store::Database;

Result<bool> insert_phonebook_entry(store::Store& db, std::string_view name, std::string_view phone,
                                    std::string_view source) {
  return db.with([&](Database& conn) { return insert_phonebook_entry(conn, name, phone, source); });
}

Result<bool> insert_phonebook_entry(Database& conn, std::string_view name, std::string_view phone,
                                    std::string_view source) {
  auto stmt = conn.prepare("INSERT OR IGNORE INTO phonebook(name, phone, source) VALUES(?1, ?2, ?3)");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(name, phone, source));
  QEDRIN_TRY_STATUS(stmt->run());
  // INSERT OR IGNORE passes over a known pair without an error, so the change count is what tells
  // a new row (1) from a known one (0). Read it before another statement on this connection
  // replaces it.
  return conn.changes() > 0;
}

// Numbers are compared as stored text, so two spellings of one number count as two. DISTINCT
// applies before LIMIT, so repeats do not use up the limit.
Result<std::vector<std::string>> phonebook_numbers(Database& conn, std::string_view name, std::int64_t limit) {
  auto stmt = conn.prepare("SELECT DISTINCT phone FROM phonebook WHERE name=?1 LIMIT ?2");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(name, limit));
  std::vector<std::string> out;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) break;
    if (stmt->is_null(0)) continue;
    if (auto text = stmt->column_text(0); text.ok()) out.push_back(std::move(*text));
  }
  return out;
}

std::optional<std::string> phonebook_name_of(Database& conn, const std::vector<std::string>& variants) {
  // The SQL drops empty names; the trim that follows also turns away a name made of blanks.
  auto name =
      store::first_text_in_list(conn, "SELECT name FROM phonebook WHERE phone IN ({}) AND name<>'' LIMIT 1", variants);
  if (!name || trim(*name).empty()) return std::nullopt;
  return name;
}

Result<std::optional<std::string>> phonebook_name_of_number(Database& conn, std::string_view phone) {
  // "02-123 45" and "0212345" both reduce to 0212345 and match. Other characters, such as a
  // leading +, stay and must be equal on both sides.
  auto stmt = conn.prepare(
      "SELECT p.name FROM phonebook p\n"
      "                  WHERE REPLACE(REPLACE(p.phone,'-',''),' ','')\n"
      "                      = REPLACE(REPLACE(?1,'-',''),' ','') LIMIT 1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, phone));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return std::optional<std::string>{};
  return store::opt_text_at(*stmt, 0);
}

std::optional<std::string> phonebook_phones_for_name(store::Store& db, std::string_view name) {
  // A limit of 2 is enough: a second number already shows that the name does not settle on one.
  auto numbers = db.with([&](Database& conn) { return phonebook_numbers(conn, name, 2); });
  if (!numbers.ok() || numbers->size() != 1) return std::nullopt;
  return std::move(numbers->front());
}

void to_json(nlohmann::ordered_json& out, const BackfillResult& r) {
  // A list of pairs that each start with a string becomes a JSON object, and ordered_json keeps
  // the keys in the order written.
  out = {{"updated", r.updated}, {"ambiguous", r.ambiguous}, {"no_match", r.no_match}};
}

Result<BackfillResult> backfill_phonebook(store::Store& db) {
  auto names = db.with([](Database& conn) { return store::contact_names_without_phone(conn); });
  if (!names.ok()) return err(names.error());

  // `updated` adds up the change counts the store reports, while `ambiguous` and `no_match` count
  // names. An error ends the run without undoing here what was filled in for earlier names.
  BackfillResult result;
  for (const std::string& name : *names) {
    auto numbers = db.with([&](Database& conn) { return phonebook_numbers(conn, name, 2); });
    if (!numbers.ok()) return err(numbers.error());
    if (numbers->empty()) {
      ++result.no_match;
    } else if (numbers->size() == 1) {
      auto changed =
          db.with([&](Database& conn) { return store::give_phone_to_named_calls(conn, name, numbers->front()); });
      if (!changed.ok()) return err(changed.error());
      result.updated += static_cast<std::uint64_t>(*changed);
    } else {
      ++result.ambiguous;
    }
  }
  return result;
}

void to_json(nlohmann::ordered_json& out, const PhonebookStats& s) {
  out = {{"names", s.names}, {"numbers", s.numbers}};
}

Result<PhonebookStats> phonebook_stats(store::Store& db) {
  return db.with([](Database& conn) -> Result<PhonebookStats> {
    PhonebookStats out;
    // Each query is paired with the field it fills. Entries (A, 1), (A, 2) and (B, 1) give names 2
    // and numbers 3, since number 1 is counted under both names.
    for (auto [sql, slot] : {std::pair{"SELECT COUNT(DISTINCT name) FROM phonebook", &out.names},
                             std::pair{"SELECT COUNT(*) FROM phonebook", &out.numbers}}) {
      auto stmt = conn.prepare(sql);
      if (!stmt.ok()) return err(stmt.error());
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (*row) *slot = stmt->column_int64(0);
    }
    return out;
  });
}

}  // namespace qedrin::customers
