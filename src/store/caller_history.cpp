/*
 * Answers questions about one caller from `calls`. The lookups by number put all its spellings
 * into the `{}` of an IN list, and those that pick a call take the newest by `called_at`. They
 * return plain values, so an error looks like an unknown caller. The to-do queries instead hand
 * back a bound statement for the caller to step. `unnumbered_calls` and `give_phone_to_call` form
 * a pair: the first lists calls without a number, the second fills one.
 */
#include "store/caller_history.h"

#include "store/facts_sql.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {

namespace {

// The open to-dos' columns and conditions; `{}` is the statement's own filter.
#define QEDRIN_OPEN_TODOS(WHERE, LIMIT) \
  "SELECT c.id, COALESCE(c.phone,''), COALESCE(c.contact_name,''), COALESCE(c.called_at,''), TRIM(t.value)\n" \
  "FROM calls c, " QEDRIN_TODOS_OF("c") " t\n"                                                               \
  "WHERE " WHERE "\n"                                                                                         \
  "AND TRIM(t.value) <> ''\n"                                                                                 \
  "AND NOT EXISTS (SELECT 1 FROM todo_done d WHERE d.call_id = c.id AND d.todo = TRIM(t.value))\n"            \
  "ORDER BY c.called_at DESC LIMIT " LIMIT

}  // namespace

// Calls stored under different spellings are counted together, and a spelling given twice does not
// count a call twice. A failing statement also gives 0, so 0 does not prove that there are no
// calls.
std::int64_t count_calls_of(Database& db, const Phones& phones) {
  auto stmt = prepare_in_list(db, "SELECT COUNT(*) FROM calls WHERE phone IN ({})", phones);
  if (!stmt.ok()) return 0;
  auto row = stmt->step();
  if (!row.ok() || !*row) return 0;
  auto n = int_at(*stmt, 0);
  return n.ok() ? *n : 0;
}

// The name test is in the WHERE, so an older call can answer: when the newest has no name, the one
// before it is used. Calls without a time sort last under DESC and count only when no dated call
// has a name.
std::optional<std::string> latest_contact_name_of(Database& db, const Phones& phones) {
  return first_text_in_list(db,
                            "SELECT contact_name FROM calls WHERE phone IN ({}) AND contact_name IS NOT NULL "
                            "AND contact_name<>''\nORDER BY called_at DESC LIMIT 1",
                            phones);
}

// The times are sorted as text, which gives time order as long as they are stored year first.
std::optional<std::string> latest_called_at_of(Database& db, const Phones& phones) {
  return first_text_in_list(
      db, "SELECT called_at FROM calls WHERE phone IN ({}) AND called_at IS NOT NULL ORDER BY called_at DESC LIMIT 1",
      phones);
}

std::optional<std::string> latest_summary_of(Database& db, const Phones& phones) {
  return first_text_in_list(db,
                            "SELECT summary FROM calls WHERE phone IN ({}) AND summary IS NOT NULL AND "
                            "summary<>''\nORDER BY called_at DESC LIMIT 1",
                            phones);
}

// The first ten characters of `called_at` are its day, so whole local days are compared: on
// 2024-03-31 the earliest day that counts is 2024-03-01. `trim` serves only the test; the memo is
// returned as stored.
std::optional<std::string> recent_memo_of(Database& db, const Phones& phones) {
  return first_text_in_list(db,
                            "SELECT memo FROM calls\n"
                            "WHERE phone IN ({}) AND called_at IS NOT NULL\n"
                            "AND substr(called_at,1,10) >= date('now','localtime','-30 days')\n"
                            "AND memo IS NOT NULL AND trim(memo)<>''\n"
                            "ORDER BY called_at DESC LIMIT 1",
                            phones);
}

std::vector<CallLine> recent_call_lines_of(Database& db, const Phones& phones) {
  std::vector<CallLine> lines;
  auto stmt = prepare_in_list(db,
                              "SELECT COALESCE(called_at,''), COALESCE(summary_line,'') FROM calls\n"
                              "WHERE phone IN ({}) AND called_at IS NOT NULL ORDER BY called_at DESC LIMIT 5",
                              phones);
  if (!stmt.ok()) return lines;
  while (true) {
    auto row = stmt->step();
    // A failing step ends the list like the last row does and keeps the lines already read.
    if (!row.ok() || !*row) break;
    auto at = text_at(*stmt, 0);
    auto line = text_at(*stmt, 1);
    if (at.ok() && line.ok()) lines.push_back({std::move(*at), std::move(*line)});
  }
  return lines;
}

// Picks the newest call first and then takes its memo, so "" is returned even when an older call
// of the week has one. `recent_memo_of` keeps looking in that case.
std::optional<CallMemo> latest_week_call_of(Database& db, const Phones& phones) {
  auto stmt = prepare_in_list(db,
                              "SELECT id, COALESCE(memo,'') FROM calls\n"
                              "                  WHERE phone IN ({}) AND called_at IS NOT NULL\n"
                              "                    AND substr(called_at,1,10) >= date('now','localtime','-7 days')\n"
                              "                  ORDER BY called_at DESC LIMIT 1",
                              phones);
  if (!stmt.ok()) return std::nullopt;
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto id = int_at(*stmt, 0);
  auto memo = text_at(*stmt, 1);
  if (!id.ok() || !memo.ok()) return std::nullopt;
  return CallMemo{*id, std::move(memo).value()};
}

// The statement comes back before its first step, so the caller handles step errors and must be
// done with it before `db` closes. The limit counts to-dos, not calls: a newest call with six open
// ones fills all five places.
Result<Statement> open_todos_of(Database& db, const Phones& phones) {
  return prepare_in_list(db, QEDRIN_OPEN_TODOS("c.phone IN ({})", "5"), phones);
}

Result<Statement> open_todos_of_recent_calls(Database& db, std::int64_t limit) {
  // A call without a time gets '' as its day, which sorts before any date and so fails the test.
  auto stmt = db.prepare(
      QEDRIN_OPEN_TODOS("substr(COALESCE(c.called_at,''),1,10) >= date('now','localtime','-30 days')", "?1"));
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, limit));
  return stmt;
}

#undef QEDRIN_OPEN_TODOS

Result<std::vector<UnnumberedCall>> unnumbered_calls(Database& db, std::int64_t days) {
  // Builds an SQLite date modifier: 7 becomes "-7 days". The minus is put in front here, so `days`
  // must not be negative.
  const std::string window = "-" + std::to_string(days) + " days";
  auto stmt = db.prepare(
      "SELECT id, called_at, duration_sec, direction, contact_name FROM calls\n"
      "WHERE (phone IS NULL OR phone='') AND called_at IS NOT NULL AND duration_sec > 0\n"
      "AND substr(called_at,1,10) >= date('now','localtime', ?1)\n"
      "ORDER BY called_at DESC LIMIT 500");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, window));
  std::vector<UnnumberedCall> out;
  while (true) {
    auto row = stmt->step();
    // A step error is treated as the end of the rows, so only prepare and bind errors reach the
    // caller.
    if (!row.ok() || !*row) break;
    auto id = int_at(*stmt, 0);
    auto called_at = text_at(*stmt, 1);
    auto duration = int_at(*stmt, 2);
    auto direction = opt_text_at(*stmt, 3);
    auto name = opt_text_at(*stmt, 4);
    // One unreadable column drops its row and keeps the rest of the list.
    if (!id.ok() || !called_at.ok() || !duration.ok() || !direction.ok() || !name.ok()) continue;
    out.push_back(
        {*id, std::move(called_at).value(), *duration, std::move(direction).value(), std::move(name).value()});
  }
  return out;
}

Result<std::int64_t> give_phone_to_call(Database& db, std::int64_t call_id, std::string_view phone) {
  // The test for a number is in the UPDATE itself, so a number set after the call was listed is
  // not overwritten.
  QEDRIN_TRY_STATUS(
      run_write(db, "UPDATE calls SET phone=?2 WHERE id=?1 AND (phone IS NULL OR phone='')", call_id, phone));
  return db.changes();
}

}  // namespace qedrin::store
