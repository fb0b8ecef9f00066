#pragma once
// The folder scan: recordings from the inbox are filed into the dated archive
// and entered as pending calls; vCard files are imported and filed too.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::intake {

// The `archive_folder` setting when it holds more than white space (as
// stored), else <runtime folder>/archive/recordings. Creates nothing.
// Refused when the setting holds a NUL.
Result<std::filesystem::path> resolve_archive_dir(store::Store& db);
Result<std::string> archive_base_dir(store::Store& db);

// Files every recording of `folder` (and of its subfolders when `recursive`)
// and answers the call ids in filing order. One scan runs at a time in the
// whole process; a second one waits for the first.
Result<std::vector<std::int64_t>> scan_recordings(store::Store& db, std::string_view folder, bool recursive);

// Called once a batch's call rows are committed (0) and after each of its
// moves (the number moved so far); for tests that stop a scan part-way.
void set_filing_hook(std::function<void(std::size_t files_moved)> hook);

// Re-reads the parsed fields of every call from its stored file name.
Result<std::uint64_t> reparse_all(store::Store& db);

// A free name beside `wanted`: stem~N.ext for N = 2..999, then a clock-based N.
std::filesystem::path unique_archive_name(const std::filesystem::path& wanted);

// Moves `source` to `destination` (folders created), never overwriting: when
// the name is taken the next free name is used. Answers where the file went.
Result<std::filesystem::path> move_into_archive(const std::filesystem::path& source, std::filesystem::path destination);

// Path separators, characters Windows refuses and control characters become
// "_"; trimmed; "rec" when nothing is left.
std::string sanitize_file_part(std::string_view text);

}  // namespace qedrin::intake
