#include "store/store.h"

#include "platform/runtime_dir.h"
#include "store/schema.h"

namespace qedrin::store {

Status Store::open_locked() {
  auto opened = open_database(path_());
  if (!opened.ok()) return err(opened.error());
  db_ = std::move(opened).value();
  return ok_status();
}

void Store::close() {
  std::lock_guard<std::mutex> hold(lock_);
  db_.close();
}

Store& db_conn() {
  // Never destroyed: threads that are not joined at exit (scheduler, phone
  // link) may still use it while static objects go away.
  static Store* conn = new Store([] { return (platform::resolve_runtime_dir() / "archive.db").string(); });
  return *conn;
}

}  // namespace qedrin::store
