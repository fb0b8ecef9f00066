#pragma once
// The small statement helpers every query uses: one write, one row, one
// count, all rows. Values are bound with `Statement::bind_all`, so optional
// values bind as NULL when empty.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/row.h"
#include "store/sqlite.h"

namespace qedrin::store {

// Runs one write statement with bound values.
template <typename... Args>
Status run_write(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(args...));
  return stmt->run();
}

// Prepares `sql`, binds the values and steps once: the statement stands on
// its first row, or an error when there is none. For one-row aggregates.
template <typename... Args>
Result<Statement> one_row(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(args...));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return err("조회 결과가 없습니다");
  return std::move(stmt).value();
}

// The integer of a one-row, one-column count.
template <typename... Args>
Result<std::int64_t> count_of(Database& db, std::string_view sql, const Args&... args) {
  auto stmt = one_row(db, sql, args...);
  if (!stmt.ok()) return err(stmt.error());
  return int_at(*stmt, 0);
}

enum class BadRow { fails, skipped };

// Reads every row with `read(stmt) -> Result<T>`; a failing step is the
// error (a damaged file, a failing disk: never a shorter list that reads as
// all there is), and so is a row that fails unless such rows are skipped.
template <typename T, typename Read>
Result<std::vector<T>> collect_rows(Statement& stmt, Read&& read, BadRow bad = BadRow::fails) {
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row.ok()) return err(row.error());
    if (!*row) return out;
    auto item = read(stmt);
    if (item.ok())
      out.push_back(std::move(item).value());
    else if (bad == BadRow::fails)
      return err(item.error());
  }
}

// Reads the rows `read` can read: one that fails is skipped, and a failing
// step ends the list with what came before it.
template <typename T, typename Read>
std::vector<T> collect_rows_lenient(Statement& stmt, Read&& read) {
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row.ok() || !*row) return out;
    auto item = read(stmt);
    if (item.ok()) out.push_back(std::move(item).value());
  }
}

// Whether `sql` gives a row.
Result<bool> has_rows(Database& db, std::string_view sql);

// "?{first},?{first+1},..." for an IN list of `count` numbered placeholders.
std::string numbered_placeholders(std::size_t first, std::size_t count);
// Binds the texts to ?first, ?first+1, ...
Status bind_texts(Statement& stmt, const std::vector<std::string>& values, int first = 1);
// `sql` with every "({})" replaced by an IN list of the values, bound to ?1..?n.
Result<Statement> prepare_in_list(Database& db, std::string_view sql, const std::vector<std::string>& values);
// The first column of the first row of such a statement; nothing for no row,
// NULL or any failure.
std::optional<std::string> first_text_in_list(Database& db, std::string_view sql,
                                              const std::vector<std::string>& values);

}  // namespace qedrin::store
