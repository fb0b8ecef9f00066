#include "store/store.h"

#include <chrono>
#include <thread>

#include "platform/runtime_dir.h"

namespace qedrin::store {

namespace {

// How long fold_log waits for a write still running: 250 ms in all.
constexpr int kFoldTries = 25;
constexpr std::chrono::milliseconds kFoldPause{10};

bool shared_file(const std::string& path) {
  return !path.empty() && path != ":memory:" && path.find("mode=memory") == std::string::npos &&
         path.rfind("file::memory:", 0) != 0;
}

}  // namespace

Status Store::open_locked() {
  std::string path = path_();
  auto opened = open_database(path, parts_);
  if (!opened.ok()) return err(opened.error());
  db_ = std::move(opened).value();
  // A log an earlier run left behind (killed, or an older version) was read
  // through by every read and at every start; no reader of ours is open yet.
  store::fold_log(db_);
  opened_path_ = path;
  std::lock_guard<std::mutex> pool(pool_lock_);
  reader_path_ = std::move(path);
  return ok_status();
}

Result<Store::Reader*> Store::lease_reader() {
  // The writer opens (and migrates) the file first; readers follow its path.
  // Once it is open a read never waits for the writer's lock.
  std::string path;
  {
    std::lock_guard<std::mutex> pool(pool_lock_);
    path = reader_path_;
  }
  if (path.empty()) {
    std::lock_guard<std::mutex> hold(lock_);
    if (!db_.is_open()) {
      if (Status opened = open_locked(); !opened.ok()) return err(opened.error());
    }
    path = opened_path_;
  }
  if (!shared_file(path)) return static_cast<Reader*>(nullptr);

  std::unique_lock<std::mutex> pool(pool_lock_);
  pool_free_.wait(pool, [&] { return !idle_.empty() || leased_ < kReaders; });
  ++leased_;
  if (!idle_.empty()) {
    Reader* r = idle_.back();
    idle_.pop_back();
    return r;
  }
  const std::uint64_t generation = generation_;
  pool.unlock();
  auto opened = Database::open_read_only(path);
  if (!opened.ok()) {
    pool.lock();
    --leased_;
    pool_free_.notify_one();
    return err("아카이브 DB 열기 실패: " + opened.error());
  }
  return new Reader{std::move(opened).value(), generation};
}

void Store::give_back(Reader* r) {
  // Ends the read transaction; a read never leaves changes to keep.
  (void)r->db.exec("ROLLBACK");
  std::lock_guard<std::mutex> pool(pool_lock_);
  --leased_;
  if (r->generation == generation_)
    idle_.push_back(r);
  else
    delete r;
  pool_free_.notify_one();
}

Store::~Store() {
  for (Reader* r : idle_) delete r;
}

void Store::close() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    db_.close();
    opened_path_.clear();
  }
  std::lock_guard<std::mutex> pool(pool_lock_);
  reader_path_.clear();
  ++generation_;
  for (Reader* r : idle_) delete r;
  idle_.clear();
}

void Store::fold_log() {
  // A short write still running is waited for; a long one (an index
  // optimised at start) is left to its own commit's checkpoint, and the next
  // open folds what stays.
  for (int tries = 0; tries < kFoldTries; ++tries) {
    std::unique_lock<std::mutex> hold(lock_, std::try_to_lock);
    if (hold.owns_lock()) return store::fold_log(db_);
    std::this_thread::sleep_for(kFoldPause);
  }
}

void Store::set_schema(SchemaParts parts) {
  std::lock_guard<std::mutex> hold(lock_);
  parts_ = std::move(parts);
}

Store& db_conn() {
  // Never destroyed: threads that are not joined at exit (scheduler, phone
  // link) may still use it while static objects go away.
  static Store* conn = new Store([] { return (platform::resolve_runtime_dir() / "archive.db").string(); });
  return *conn;
}

}  // namespace qedrin::store
