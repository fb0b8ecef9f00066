#pragma once
// Bulk removal of call rows and upkeep of the full-text index. Only rows are
// touched: recordings and Opus copies on disk stay.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

Result<std::int64_t> count_empty_calls(Store& store);
Result<std::uint64_t> delete_empty_calls(Store& store);
Result<std::uint64_t> delete_error_calls(Store& store);
Result<std::uint64_t> delete_all_calls(Store& store);
// LIKE '%pattern%' on file_path, pattern as given (its % and _ keep their meaning).
Result<std::int64_t> count_calls_by_path_pattern(Store& store, std::string_view pattern);
// With `expected`, deletes only when exactly that many calls match at the
// moment of deleting, else deletes nothing and says so.
Result<std::uint64_t> delete_calls_by_path_pattern(Store& store, std::string_view pattern,
                                                   std::optional<std::int64_t> expected = std::nullopt);
// Calls whose recording is gone and that have no Opus copy left.
Result<std::int64_t> count_missing_file_calls(Store& store);
// Points a call whose recording is gone at its Opus copy when that exists,
// else deletes it; answers the number deleted.
Result<std::uint64_t> delete_missing_file_calls(Store& store);
Status optimize_index(Store& store);

// What the file system says of a recording's path. Missing only when the path
// is reported absent while its folder is there: an unplugged drive, a folder
// that cannot be read or an I/O error is Unknown, never Missing.
enum class FileState { Exists, Missing, Unknown };
FileState file_state(const std::string& path);

}  // namespace qedrin::store
