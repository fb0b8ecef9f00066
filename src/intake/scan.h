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
#include "intake/archive_names.h"
#include "intake/filing_plan.h"
#include "store/store.h"

namespace qedrin::intake {

// Files every recording of `folder` (and of its subfolders when `recursive`)
// and answers the call ids in filing order. One scan runs at a time in the
// whole process; a second one waits for the first.
Result<std::vector<std::int64_t>> scan_recordings(store::Store& db, std::string_view folder, bool recursive,
                                                  const ScanHooks& hooks = {});

// Re-reads the parsed fields of every call from its stored file name.
Result<std::uint64_t> reparse_all(store::Store& db);

}  // namespace qedrin::intake
