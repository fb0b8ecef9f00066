/*
 * Builds and runs statements whose IN list length is known only at run time. prepare_in_list
 * writes the placeholders into the text, prepares it and binds the values in the same order;
 * first_text_in_list steps the result once.
 */
#include "store/sql.h"

namespace qedrin::store {

Result<bool> has_rows(Database& db, std::string_view sql) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  return stmt->step();
}

// For example, first 3 and count 2 give "?3,?4"; count 0 gives an empty text.
std::string numbered_placeholders(std::size_t first, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) out += ',';
    out += '?';
    out += std::to_string(first + i);
  }
  return out;
}

Status bind_texts(Statement& stmt, const std::vector<std::string>& values, int first) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    QEDRIN_TRY_STATUS(stmt.bind(first + static_cast<int>(i), values[i]));
  }
  return ok_status();
}

Result<Statement> prepare_in_list(Database& db, std::string_view sql, const std::vector<std::string>& values) {
  const std::string list = numbered_placeholders(1, values.size());
  std::string text;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    // With two values, "id IN ({})" becomes "id IN (?1,?2)". Repeated markers get the same
    // numbers, so one round of binding serves them all.
    if (sql.compare(i, 4, "({})") == 0) {
      text += "(" + list + ")";
      // Together with the loop's own step this passes the marker's four characters.
      i += 3;
    } else {
      text += sql[i];
    }
  }
  auto stmt = db.prepare(text);
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(bind_texts(*stmt, values));
  return stmt;
}

std::optional<std::string> first_text_in_list(Database& db, std::string_view sql,
                                              const std::vector<std::string>& values) {
  auto stmt = prepare_in_list(db, sql, values);
  if (!stmt.ok()) return std::nullopt;
  auto row = stmt->step();
  if (!row.ok() || !*row) return std::nullopt;
  auto text = opt_text_at(*stmt, 0);
  if (!text.ok() || !*text) return std::nullopt;
  return std::move(**text);
}

}  // namespace qedrin::store
