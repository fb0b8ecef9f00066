#pragma once
// The one connection to archive.db and the one lock around it.
//
//   auto r = store::db_conn().with([&](store::Database& db) -> Result<T> { ... });
//
// `with` holds the lock from the first statement to the last; a routine that
// is handed the Database never takes the lock again (it is not re-entrant).
// The file is opened on first use; when opening fails the operation answers the
// step's message and the next operation tries again.
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

class Store {
 public:
  // `path` names the database file; it is asked again at every attempt to open.
  explicit Store(std::function<std::string()> path) : path_(std::move(path)) {}
  explicit Store(std::string path) : path_([p = std::move(path)] { return p; }) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Runs f(Database&) -> Result<T> on the open connection under the lock.
  template <typename F>
  auto with(F&& f) -> std::invoke_result_t<F&, Database&> {
    std::lock_guard<std::mutex> hold(lock_);
    if (!db_.is_open()) {
      if (Status opened = open_locked(); !opened.ok()) return err(opened.error());
    }
    return f(db_);
  }

  // Closes the connection; the next operation opens the file again. For tests
  // that move the runtime folder between cases.
  void close();

 private:
  Status open_locked();
  std::mutex lock_;
  Database db_;
  std::function<std::string()> path_;
};

// The process-wide connection to archive.db in the runtime folder, opened by the
// first operation that uses it.
Store& db_conn();

}  // namespace qedrin::store
