#pragma once
// The connections to archive.db: one writer behind one lock, and a few
// read-only connections beside it.
//
//   auto r = store::db_conn().with([&](store::Database& db) -> Result<T> { ... });
//   auto q = store::db_conn().read([&](store::Database& db) -> Result<T> { ... });
//
// `with` holds the writer's lock from the first statement to the last; a
// routine that is handed the Database never takes the lock again (it is not
// re-entrant). Writes go through `with`, one at a time in the order they take
// the lock, and each is committed when `with` returns.
//
// `read` runs on one of up to kReaders read-only connections, inside one read
// transaction, so its statements see one snapshot: every write acknowledged
// before it began, none that commits while it runs. A long read (a whole
// archive overview) therefore blocks neither the writer nor other reads. A
// file that is no shared file (":memory:", an empty name) reads on the writer.
//
// The file is opened on first use and brought to the schema of the store's
// parts (store/schema.h); when opening fails the operation answers the step's
// message and the next operation tries again.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/result.h"
#include "store/schema.h"
#include "store/sqlite.h"

namespace qedrin::store {

class Store {
 public:
  static constexpr std::size_t kReaders = 8;

  // `path` names the database file; it is asked again at every attempt to
  // open. `parts`: the tables the file is opened with, the store's own alone
  // unless told.
  explicit Store(std::function<std::string()> path, SchemaParts parts = {schema_part()})
      : path_(std::move(path)), parts_(std::move(parts)) {}
  explicit Store(std::string path, SchemaParts parts = {schema_part()})
      : path_([p = std::move(path)] { return p; }), parts_(std::move(parts)) {}
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  ~Store();

  // Held shared by a scan's filing from the commit of its rows until their
  // files are in place, and alone by the missing-file clean-up: between the
  // two a row names a file still on its way, which is not a vanished one.
  std::shared_mutex& filing() { return filing_; }

  // Runs f(Database&) -> Result<T> on the open writer connection under the lock.
  template <typename F>
  auto with(F&& f) -> std::invoke_result_t<F&, Database&> {
    std::lock_guard<std::mutex> hold(lock_);
    if (!db_.is_open()) {
      if (Status opened = open_locked(); !opened.ok()) return err(opened.error());
    }
    return f(db_);
  }

  // Runs f(Database&) -> Result<T> on a read-only connection in one read
  // transaction. f must not write.
  template <typename F>
  auto read(F&& f) -> std::invoke_result_t<F&, Database&> {
    auto lease = lease_reader();
    if (!lease.ok()) return err(lease.error());
    if (*lease == nullptr) return with(std::forward<F>(f));
    ReaderLease held(*this, *lease);
    if (Status begun = (*lease)->db.exec("BEGIN"); !begun.ok()) return err(begun.error());
    return f((*lease)->db);
  }

  // Closes every connection; the next operation opens the file again. For
  // tests that move the runtime folder between cases.
  void close();

  // Empties the write-ahead log into the file once the writer is free (a
  // write still running is waited for a little), for the program's end: it
  // never closes the connections, and SQLite folds the log only when the
  // last one closes.
  void fold_log();

  // The parts the next open brings the file to; a file already open keeps
  // its tables until close(). The program sets db_conn()'s before its first use.
  void set_schema(SchemaParts parts);

 private:
  struct Reader {
    Database db;
    std::uint64_t generation = 0;
  };
  // Gives the reader back at the end of a read, its transaction ended.
  class ReaderLease {
   public:
    ReaderLease(Store& s, Reader* r) : store_(s), reader_(r) {}
    ReaderLease(const ReaderLease&) = delete;
    ReaderLease& operator=(const ReaderLease&) = delete;
    ~ReaderLease() { store_.give_back(reader_); }

   private:
    Store& store_;
    Reader* reader_;
  };

  Status open_locked();
  // A free reader (opened when needed), nullptr when reads go to the writer.
  Result<Reader*> lease_reader();
  void give_back(Reader* r);

  std::shared_mutex filing_;
  std::mutex lock_;
  Database db_;
  std::string opened_path_;  // the writer's file, once it is open
  std::function<std::string()> path_;
  SchemaParts parts_;

  std::mutex pool_lock_;
  std::string reader_path_;  // the file readers open; empty until the writer is open
  std::condition_variable pool_free_;
  std::vector<Reader*> idle_;
  std::size_t leased_ = 0;
  std::uint64_t generation_ = 0;
};

// The process-wide connections to archive.db in the runtime folder, opened by
// the first operation that uses them, with the parts set_schema gave it.
Store& db_conn();

}  // namespace qedrin::store
