#pragma once
// Small text and clock helpers shared by the phone link's store operations.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::phonelink {

// Trimmed (Unicode white space) and cut to `limit` characters.
std::string trim_cut(std::string_view text, std::size_t limit);

// The database's local "now" ("SELECT datetime('now','localtime')"), on a
// connection whose lock the caller holds.
Result<std::string> local_now_text(store::Database& conn);

}  // namespace qedrin::phonelink
