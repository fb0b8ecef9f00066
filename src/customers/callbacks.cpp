/*
 * Stores reminders in the callbacks table and serves two kinds of caller. Most functions take the
 * store and open their own block on its connection to book, list, complete or delete rows; listed
 * rows are turned into Callback values by column name. mark_phone_item_done closes either a
 * callback or a to-do of a call. The two functions at the end work on a connection the caller
 * already holds and hand back a statement that has not been stepped yet, with a fixed column
 * order.
 */
#include "customers/callbacks.h"

#include "core/utf8.h"
#include "customers/followups.h"
#include "customers/rows.h"
#include "store/call_features.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;
using store::Statement;

// list_callbacks selects *, whose column order follows the table, so positions are found by name.
// One lookup per statement serves all of its rows.
struct Columns {
  int id, phone, contact_name, call_id, remind_at, note, done, created_by_agent_id;
  explicit Columns(const Statement& s)
      : id(s.column_index("id")),
        phone(s.column_index("phone")),
        contact_name(s.column_index("contact_name")),
        call_id(s.column_index("call_id")),
        remind_at(s.column_index("remind_at")),
        note(s.column_index("note")),
        done(s.column_index("done")),
        created_by_agent_id(s.column_index("created_by_agent_id")) {}
};

// All eight values are read before the callback is filled, so one unreadable value fails the whole
// row and no half-filled Callback gets out.
Result<Callback> read_callback(const Statement& s, const Columns& c) {
  Callback cb;
  auto id = store::int_at(s, c.id);
  auto phone = store::opt_text_at(s, c.phone);
  auto name = store::opt_text_at(s, c.contact_name);
  auto call = store::opt_int_at(s, c.call_id);
  auto remind = store::text_at(s, c.remind_at);
  auto note = store::opt_text_at(s, c.note);
  auto done = store::int_at(s, c.done);
  auto agent = store::opt_int_at(s, c.created_by_agent_id);
  if (!id.ok() || !phone.ok() || !name.ok() || !call.ok() || !remind.ok() || !note.ok() || !done.ok() || !agent.ok()) {
    return err("unreadable callback row");
  }
  cb.id = *id;
  cb.phone = std::move(*phone);
  cb.contact_name = std::move(*name);
  cb.call_id = *call;
  cb.remind_at = std::move(*remind);
  cb.note = std::move(*note);
  cb.done = *done != 0;
  cb.created_by_agent_id = *agent;
  return cb;
}

}  // namespace

void to_json(Json& out, const Callback& c) {
  out = Json::object();
  out["id"] = c.id;
  out["phone"] = or_null(c.phone);
  out["contact_name"] = or_null(c.contact_name);
  out["call_id"] = or_null(c.call_id);
  out["remind_at"] = c.remind_at;
  out["note"] = or_null(c.note);
  out["done"] = c.done;
  out["created_by_agent_id"] = or_null(c.created_by_agent_id);
}

Result<std::int64_t> create_callback(store::Store& db, const std::optional<std::string>& phone,
                                     const std::optional<std::string>& contact_name,
                                     std::optional<std::int64_t> call_id, std::string_view remind_at,
                                     const std::optional<std::string>& note,
                                     std::optional<std::int64_t> created_by_agent_id) {
  return db.with([&](Database& conn) -> Result<std::int64_t> {
    // The done column is not named, so a new row takes the table's default for it. The bind
    // numbers below follow the column list and have to move with it.
    auto stmt = conn.prepare(
        "INSERT INTO callbacks(phone, contact_name, call_id, remind_at, note, created_by_agent_id)\n"
        "         VALUES (?1,?2,?3,?4,?5,?6)");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, phone));
    QEDRIN_TRY_STATUS(stmt->bind(2, contact_name));
    QEDRIN_TRY_STATUS(stmt->bind(3, call_id));
    QEDRIN_TRY_STATUS(stmt->bind(4, remind_at));
    QEDRIN_TRY_STATUS(stmt->bind(5, note));
    QEDRIN_TRY_STATUS(stmt->bind(6, created_by_agent_id));
    QEDRIN_TRY_STATUS(stmt->run());
    return last_insert_id(conn);
  });
}

Result<std::vector<Callback>> list_callbacks(store::Store& db, bool upcoming_only) {
  return db.with([&](Database& conn) -> Result<std::vector<Callback>> {
    // remind_at is ordered as it was stored, so text order equals time order only while senders
    // keep to one format and one time zone.
    auto stmt = conn.prepare(upcoming_only ? "SELECT * FROM callbacks WHERE done=0 ORDER BY remind_at ASC"
                                           : "SELECT * FROM callbacks ORDER BY created_at DESC");
    if (!stmt.ok()) return err(stmt.error());
    const Columns cols(*stmt);
    std::vector<Callback> out;
    while (true) {
      auto row = stmt->step();
      // A step error drops the rows gathered so far and becomes the answer; an unreadable row only
      // leaves itself out.
      if (!row.ok()) return err(row.error());
      if (!*row) return out;
      if (auto cb = read_callback(*stmt, cols); cb.ok()) out.push_back(std::move(*cb));
    }
  });
}

Status complete_callback(store::Store& db, std::int64_t id) {
  return db.with([&](Database& conn) { return store::run_write(conn, "UPDATE callbacks SET done=1 WHERE id=?1", id); });
}

Status delete_callback(store::Store& db, std::int64_t id) {
  return db.with([&](Database& conn) { return store::run_write(conn, "DELETE FROM callbacks WHERE id=?1", id); });
}

Result<bool> mark_phone_item_done(store::Store& db, std::string_view kind, std::int64_t id, std::int64_t call_id,
                                  std::string_view text) {
  // Both marks are on disk before the phone is told: it forgets the item then.
  if (kind == "callback") {
    if (id < 1) return err("id 가 없습니다");
    return store::with_durably(db, [&](Database& conn) -> Result<bool> {
      // The done=0 condition makes a repeated mark change no row: the first call for an open
      // callback 7 answers true, the second false. The change count is read before another
      // statement can replace it.
      QEDRIN_TRY_STATUS(store::run_write(conn, "UPDATE callbacks SET done=1 WHERE id=?1 AND done=0", id));
      return conn.changes() > 0;
    });
  }
  if (kind == "todo") {
    // The trimmed text is both looked up and marked, so outer white space sent by the phone does
    // not matter and a blank text is refused.
    const std::string todo(trim(text));
    if (call_id < 1 || todo.empty()) return err("call_id 와 text 가 필요합니다");
    return store::with_durably(db, [&](Database& conn) -> Result<bool> {
      // A text that is not among the call's to-dos answers false before anything is written.
      if (!store::call_has_todo(conn, call_id, todo).value_or(false)) return false;
      QEDRIN_TRY_STATUS(set_todo_done(conn, call_id, todo, true));
      return true;
    });
  }
  return err("kind 는 callback 또는 todo 입니다");
}

// Both queries below share this column list, so readers that go by position can treat their rows
// alike. COALESCE replaces NULL with 0 or an empty text.
#define QEDRIN_OPEN_CALLBACKS                                                                          \
  "SELECT id, COALESCE(call_id,0), COALESCE(phone,''), COALESCE(contact_name,''), COALESCE(note,''), " \
  "COALESCE(remind_at,'')\n"

Result<Statement> open_callbacks_of(Database& db, const std::vector<std::string>& phones) {
  return store::prepare_in_list(
      db, QEDRIN_OPEN_CALLBACKS "FROM callbacks WHERE phone IN ({}) AND done=0 ORDER BY remind_at ASC LIMIT 5", phones);
}

// SQLite reads a negative LIMIT as no limit at all, and 0 gives no rows.
Result<Statement> open_callbacks(Database& db, std::int64_t limit) {
  auto stmt = db.prepare(QEDRIN_OPEN_CALLBACKS "FROM callbacks WHERE done=0 ORDER BY remind_at ASC LIMIT ?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, limit));
  return stmt;
}

#undef QEDRIN_OPEN_CALLBACKS

}  // namespace qedrin::customers
