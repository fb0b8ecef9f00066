/*
 * Each reader checks the column index, then the storage class, and only then fetches the value, so
 * a mismatch is reported before SQLite can convert it. The nullable readers hold these checks; the
 * other two call them and turn an empty optional into an error. The statement must already stand
 * on a row.
 */
#include "store/row.h"

#include <sqlite3.h>

namespace qedrin::store {
namespace {

Error wrong_type(const Statement& stmt, int column, std::string_view want) {
  const char* name = column >= 0 ? sqlite3_column_name(stmt.handle(), column) : nullptr;
  return err("Invalid column type at " + std::string(name != nullptr ? name : "?") + ": expected " + std::string(want));
}

}  // namespace

Result<std::optional<std::string>> opt_text_at(const Statement& stmt, int column) {
  if (column < 0 || column >= stmt.column_count()) return err("Invalid column index");
  const int type = stmt.column_type(column);
  // NULL is a storage class of its own, so it is answered before the type check, which would
  // report it as a wrong type.
  if (type == SQLITE_NULL) return std::optional<std::string>{};
  if (type != SQLITE_TEXT) return wrong_type(stmt, column, "TEXT");
  auto text = stmt.column_text(column);
  if (!text.ok()) return err(text.error());
  return std::optional<std::string>{std::move(text).value()};
}

Result<std::string> text_at(const Statement& stmt, int column) {
  auto v = opt_text_at(stmt, column);
  if (!v.ok()) return err(v.error());
  if (!*v) return wrong_type(stmt, column, "TEXT, found NULL");
  return std::move(**v);
}

Result<std::optional<std::int64_t>> opt_int_at(const Statement& stmt, int column) {
  if (column < 0 || column >= stmt.column_count()) return err("Invalid column index");
  const int type = stmt.column_type(column);
  if (type == SQLITE_NULL) return std::optional<std::int64_t>{};
  // A REAL such as 3.0 is refused too, although SQLite would convert it to 3.
  if (type != SQLITE_INTEGER) return wrong_type(stmt, column, "INTEGER");
  return std::optional<std::int64_t>{stmt.column_int64(column)};
}

Result<std::int64_t> int_at(const Statement& stmt, int column) {
  auto v = opt_int_at(stmt, column);
  if (!v.ok()) return err(v.error());
  if (!*v) return wrong_type(stmt, column, "INTEGER, found NULL");
  return **v;
}

}  // namespace qedrin::store
