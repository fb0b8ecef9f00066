#pragma once
// Strict readers of one column of the current row: a value of another storage
// class, or a NULL where none is allowed, is an error naming the column.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

Result<std::string> text_at(const Statement& stmt, int column);
Result<std::optional<std::string>> opt_text_at(const Statement& stmt, int column);
Result<std::int64_t> int_at(const Statement& stmt, int column);
Result<std::optional<std::int64_t>> opt_int_at(const Statement& stmt, int column);

// Reads every row with `read(stmt) -> Result<T>`; the first failing row or
// step is the error.
template <typename T, typename Read>
Result<std::vector<T>> collect_rows(Statement& stmt, Read&& read) {
  std::vector<T> out;
  while (true) {
    auto row = stmt.step();
    if (!row.ok()) return err(row.error());
    if (!*row) return out;
    auto item = read(stmt);
    if (!item.ok()) return err(item.error());
    out.push_back(std::move(item).value());
  }
}

}  // namespace qedrin::store
