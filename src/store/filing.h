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

// Valid while the caller holds the connection it was prepared on. While it
// lives the connection keeps a page cache large enough for the indexes a
// batch touches; past some ten thousand calls the default 2 MiB cache made
// each insert write its index pages several times over.
class CallFiler {
 public:
  static constexpr int kFilingCacheKiB = 64 * 1024;

  static Result<CallFiler> prepare(Database& db);
  CallFiler(CallFiler&& other) noexcept;
  CallFiler& operator=(CallFiler&&) = delete;
  CallFiler(const CallFiler&) = delete;
  ~CallFiler();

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

}  // namespace qedrin::store
