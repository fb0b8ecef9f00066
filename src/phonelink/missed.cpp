/*
 * Keeps the missed calls a phone reports and serves the list on which they are ticked off or
 * deleted. Recording goes through with_durably, while ticking off, reopening and deleting share
 * run_with_id on a plain db.with. There is no separate status flag: a NULL handled_at means open,
 * a time means handled. Contact names are not stored with the call but looked up for each listing.
 */
#include "phonelink/missed.h"

#include <algorithm>

#include "core/time.h"
#include "core/utf8.h"
#include "customers/phonebook.h"
#include "store/calls.h"
#include "store/durable.h"
#include "store/row.h"
#include "store/sql.h"
#include "store/stats.h"

namespace qedrin::phonelink {
namespace {

// Fills five fields by column position; contact_name stays unset until missed_calls looks it up.
Result<MissedCall> read_missed(const store::Statement& s) {
  MissedCall m;
  auto id = store::int_at(s, 0);
  if (!id.ok()) return err(id.error());
  m.id = *id;
  auto phone = store::text_at(s, 1);
  if (!phone.ok()) return err(phone.error());
  m.phone = std::move(phone).value();
  auto at = store::text_at(s, 2);
  if (!at.ok()) return err(at.error());
  m.at = std::move(at).value();
  // Columns 3 and 4 may be NULL, hence the optional read; `i + 3` ties this array's order to the
  // SELECT.
  std::optional<std::string>* optional[] = {&m.note, &m.handled_at};
  for (int i = 0; i < 2; ++i) {
    auto v = store::opt_text_at(s, i + 3);
    if (!v.ok()) return err(v.error());
    *optional[i] = std::move(v).value();
  }
  return m;
}

Status run_with_id(store::Store& db, std::string_view sql, std::int64_t id) {
  return db.with([&](store::Database& conn) { return store::run_write(conn, sql, id); });
}

}  // namespace

void to_json(Json& out, const MissedCall& m) {
  out = Json::object();
  out["id"] = m.id;
  out["phone"] = m.phone;
  out["at"] = m.at;
  out["note"] = or_null(m.note);
  out["handled_at"] = or_null(m.handled_at);
  out["contact_name"] = or_null(m.contact_name);
}

Result<bool> record_missed_call(store::Store& db, std::string_view phone_in, std::string_view at_in,
                                std::string_view note_in) {
  const std::string phone = trim_cut(phone_in, 40);
  if (phone.empty()) return err(std::string(kEmptyMissedNumber));
  std::string at = trim_cut(at_in, 40);
  const std::string note = trim_cut(note_in, 500);
  // The time is half of the duplicate test below. A report without one is stamped here, so sending
  // it again later gives a different time and a second row.
  if (at.empty()) at = sqlite_now_local();
  // On disk before the phone hears "ok".
  return store::with_durably(db, [&](store::Database& conn) -> Result<bool> {
    // Number and time are compared as text. The note takes no part: a repeat with another note
    // answers false and leaves the stored note unchanged.
    auto known = store::count_of(conn, "SELECT COUNT(*) FROM missed_calls WHERE phone=?1 AND at=?2", phone, at);
    if (!known.ok()) return err(known.error());
    if (*known >= 1) return false;
    // A blank note is stored as NULL, not as an empty text.
    const std::optional<std::string> stored_note = note.empty() ? std::nullopt : std::optional<std::string>(note);
    QEDRIN_TRY_STATUS(
        store::run_write(conn, "INSERT INTO missed_calls(phone, at, note) VALUES(?1,?2,?3)", phone, at, stored_note));
    return true;
  });
}

Result<std::vector<MissedCall>> missed_calls(store::Store& db, bool only_open, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 500);
  // only_open chooses between fixed SQL fragments and the limit is bound, so no caller text enters
  // the statement. The id breaks ties between calls of the same time, higher id first.
  const std::string sql = std::string(
                              "SELECT m.id, m.phone, m.at, m.note, m.handled_at\n"
                              "           FROM missed_calls m\n"
                              "          ") +
                          (only_open ? "WHERE m.handled_at IS NULL" : "") +
                          "\n          ORDER BY m.at DESC, m.id DESC LIMIT ?1";
  return db.with([&](store::Database& conn) -> Result<std::vector<MissedCall>> {
    auto stmt = conn.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, limit));
    auto missed = store::collect_rows<MissedCall>(*stmt, read_missed);
    if (!missed.ok()) return err(missed.error());
    // The name is the phonebook's, which the customers keep.
    for (MissedCall& m : *missed) {
      // One lookup per listed call, up to 500. A failed lookup fails the whole list, so a missing
      // name means the phonebook gave none.
      auto name = customers::phonebook_name_of_number(conn, m.phone);
      if (!name.ok()) return err(name.error());
      m.contact_name = std::move(name).value();
    }
    return missed;
  });
}

Status set_missed_handled(store::Store& db, std::int64_t id, bool done) {
  // Ticking off a call that is already handled moves handled_at to the present time; reopening
  // discards it.
  return run_with_id(db,
                     done ? "UPDATE missed_calls SET handled_at = datetime('now','localtime') WHERE id=?1"
                          : "UPDATE missed_calls SET handled_at = NULL WHERE id=?1",
                     id);
}

Status delete_missed(store::Store& db, std::int64_t id) {
  return run_with_id(db, "DELETE FROM missed_calls WHERE id=?1", id);
}

}  // namespace qedrin::phonelink
