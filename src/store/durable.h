#pragma once
// Commits that reach the disk before they return, for the few writes that a
// deletion or an acknowledgement follows. The archive otherwise runs with
// synchronous=NORMAL, under which the last commits may roll back after a
// power cut.
#include <functional>

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include "core/result.h"

#include "store/sqlite.h"
#include "store/store.h"

namespace qedrin::store {

// Runs `write` in one write transaction (BEGIN IMMEDIATE); a failure of
// `write` or of the COMMIT rolls every change of it back.
Status in_transaction(Database& db, const std::function<Status(Database&)>& write);

// Runs `write` in a transaction of its own (BEGIN IMMEDIATE) committed with
// synchronous=FULL, so the log is flushed before this returns; rolled back
// when `write` or the COMMIT fails. The connection is back at NORMAL after.
Status write_durably(Database& db, const std::function<Status(Database&)>& write);

// `store.with(write)` with `write` run as write_durably runs it: for the
// writes whose success is acknowledged to a phone that then forgets them.
// Answers what `write` answers, or the failure of the transaction.
template <typename F>
auto with_durably(Store& store, F&& write) -> std::invoke_result_t<F&, Database&> {
  using R = std::invoke_result_t<F&, Database&>;
  return store.with([&](Database& db) -> R {
    std::optional<R> out;
    Status done = write_durably(db, [&](Database& d) -> Status {
      out.emplace(write(d));
      if (!out->ok()) return err(out->error());
      return ok_status();
    });
    if (!done.ok()) return err(done.error());
    return std::move(*out);
  });
}

// The call's `file_path` moved from `was` to `path` that way, for a repointing
// that deletes the old file: false when the call is gone or names another
// file by now, and the old file must then stay.
Result<bool> replace_call_file_path_durably(Store& store, std::int64_t id, std::string_view was, std::string_view path);

}  // namespace qedrin::store
