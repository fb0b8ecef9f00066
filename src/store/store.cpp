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
  static Store conn([] { return (platform::resolve_runtime_dir() / "archive.db").string(); });
  return conn;
}

}  // namespace qedrin::store
