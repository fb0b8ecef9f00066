#pragma once
// Call rows for a batch of scanned recordings, written on one held connection
// with statements prepared once for the whole batch.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/calls.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace qedrin::store {

struct ScannedCall {
  std::string file_path;
  std::string file_name;
  OptText phone;
  OptText contact_name;
  std::string contact_type;
  OptText direction;
  OptText called_at;
};

// The call that holds a file path.
struct PathOwner {
  std::int64_t id = 0;
  std::string file_name;
};

// Valid while the caller holds the connection it was prepared on.
class CallFiler {
 public:
  static Result<CallFiler> prepare(Database& db);

  Result<std::optional<PathOwner>> owner_of(std::string_view file_path);
  // A new pending call; an error when the path is already stored.
  Result<std::int64_t> insert(const ScannedCall& call);

 private:
  CallFiler(Database& db, Statement owner, Statement insert)
      : db_(&db), owner_(std::move(owner)), insert_(std::move(insert)) {}
  Database* db_;
  Statement owner_;
  Statement insert_;
};

// While it lives, the store's writer connection keeps a page cache large
// enough for the indexes a scan's batches touch (past some ten thousand calls
// the default 2 MiB made each insert write its index pages several times
// over) and lets its log grow before copying it back into the database, so a
// page many batches change is copied once. A scan keeps one for all its
// batches: each batch starts with the pages the one before read. Its end
// copies the log back (the scan pays for that, not the next writer) and
// returns to the defaults.
class FilingSession {
 public:
  static constexpr int kCacheKiB = 64 * 1024;
  static constexpr int kCheckpointPages = 8192;

  explicit FilingSession(Store& store);
  ~FilingSession();
  FilingSession(const FilingSession&) = delete;
  FilingSession& operator=(const FilingSession&) = delete;

 private:
  Store& store_;
};

}  // namespace qedrin::store
