#pragma once
// Strict readers of one column of the current row: a value of another storage
// class, or a NULL where none is allowed, is an error naming the column.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

Result<std::string> text_at(const Statement& stmt, int column);
Result<std::optional<std::string>> opt_text_at(const Statement& stmt, int column);
Result<std::int64_t> int_at(const Statement& stmt, int column);
Result<std::optional<std::int64_t>> opt_int_at(const Statement& stmt, int column);

}  // namespace qedrin::store
