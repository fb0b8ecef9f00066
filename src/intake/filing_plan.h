#pragma once
// Filing a batch of found recordings: each gets its archive name and call row,
// the rows are committed, then the files move.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/result.h"
#include "intake/archive_names.h"
#include "intake/content_check.h"
#include "store/filing.h"
#include "store/store.h"

namespace qedrin::intake {

// What a scan is given besides its folder; tests give their own.
struct ScanHooks {
  // Called once a batch's call rows are committed (0) and after each of its
  // moves (the number moved so far); for tests that stop a scan part-way.
  std::function<void(std::size_t files_moved)> on_filed;
  NameClock now;
  // The scan's log; empty: standard error.
  std::function<void(const std::string& line)> log;
};

// Moves `source` to `destination` (folders created), never overwriting: when
// the name is taken the next free name is used. Answers where the file went.
Result<std::filesystem::path> move_into_archive(const std::filesystem::path& source, std::filesystem::path destination);

namespace filing {

// A recording found by the walk, waiting for its batch.
struct Found {
  std::filesystem::path source;
  store::ScannedCall call;  // file_path: the wanted destination
  std::size_t slot;         // its place in the ids
};

// Rows are committed a batch at a time, before that batch's files move: a scan
// that stops between the commit and a move leaves the file in the inbox and a
// row naming its archive path, and the next scan moves the file there under
// that row. A failed move takes its row (and those of the files after it) away.
// Each commit waits for the disk, so the batches are large.
constexpr std::size_t kCallsPerBatch = 2048;

// What one scan's batches share.
struct FilingRun {
  store::Store& db;
  std::vector<std::int64_t>& ids;
  std::filesystem::path flush_top;  // the folder above the archive that existed before the scan
  std::vector<Found> found;
  TextSet made_dirs;                   // archive folders known to exist
  TextMap<std::uint64_t> next_suffix;  // see free_name_beside
  ArchiveNames on_disk;
  TextSet flushed_dirs;  // archive folders whose own names are on disk for good
  ScanHooks hooks;
  ContentCheck content;
  // Recordings on another drive that were still being written: left in the
  // inbox for the next scan, their slots in the ids left at 0.
  std::vector<std::filesystem::path> still_writing;
};

// Files the found recordings and empties `found`; their ids go to their slots.
Status write_batch(FilingRun& w);

}  // namespace filing
}  // namespace qedrin::intake
