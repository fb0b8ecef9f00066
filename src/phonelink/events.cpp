/*
 * Stores the calls a phone reports and the phones themselves in two SQLite tables, and reads them
 * back as structs and JSON. Each write comes in two layers: the Store overload enters db.with and
 * hands the connection to the Database overload, which trims, checks and runs the SQL. The reads
 * prepare a SELECT and pass it to collect_rows with a row reader whose column numbers must match
 * that SELECT. An event and its device are linked by the device_id text, and storing a new event
 * raises the counter on the device's row.
 */
#include "phonelink/events.h"

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::phonelink {
namespace {

// read_event reads by position, so this order is a contract: 0 is id, 7 is dur_sec, 8 is
// received_at. The trailing space lets callers append WHERE or ORDER BY directly.
constexpr std::string_view kEventColumns =
    "SELECT id, event_id, device_id, phone, at, dir, kind, dur_sec, received_at FROM phone_events ";

Result<PhoneEvent> read_event(const store::Statement& s) {
  PhoneEvent e;
  auto id = store::int_at(s, 0);
  if (!id.ok()) return err(id.error());
  auto dur = store::int_at(s, 7);
  if (!dur.ok()) return err(dur.error());
  e.id = *id;
  e.dur_sec = *dur;
  // Columns 0 and 7 are absent because they were read as integers above. An unreadable text fails
  // the whole row instead of leaving a blank field.
  const std::pair<int, std::string*> texts[] = {{1, &e.event_id}, {2, &e.device_id}, {3, &e.phone},      {4, &e.at},
                                                {5, &e.dir},      {6, &e.kind},      {8, &e.received_at}};
  for (const auto& [column, field] : texts) {
    auto v = store::text_at(s, column);
    if (!v.ok()) return err(v.error());
    *field = std::move(v).value();
  }
  return e;
}

Result<PhoneDevice> read_device(const store::Statement& s) {
  PhoneDevice d;
  // The position in this array is the column index, 0 to 4, in the order of the SELECT in
  // phone_devices; the counter follows as column 5.
  std::string* texts[] = {&d.device_id, &d.label, &d.app_ver, &d.paired_at, &d.last_seen};
  for (int i = 0; i < 5; ++i) {
    auto v = store::text_at(s, i);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  auto total = store::int_at(s, 5);
  if (!total.ok()) return err(total.error());
  d.events_total = *total;
  return d;
}

}  // namespace

void to_json(Json& out, const PhoneEvent& e) {
  out = Json::object();
  out["id"] = e.id;
  out["event_id"] = e.event_id;
  out["device_id"] = e.device_id;
  out["phone"] = e.phone;
  out["at"] = e.at;
  out["dir"] = e.dir;
  out["kind"] = e.kind;
  out["dur_sec"] = e.dur_sec;
  out["received_at"] = e.received_at;
}

void to_json(Json& out, const PhoneDevice& d) {
  out = Json::object();
  out["device_id"] = d.device_id;
  out["label"] = d.label;
  out["app_ver"] = d.app_ver;
  out["paired_at"] = d.paired_at;
  out["last_seen"] = d.last_seen;
  out["events_total"] = d.events_total;
}

Result<bool> record_phone_event(store::Store& db, std::string_view event_id, std::string_view device_id,
                                std::string_view phone, std::string_view at, std::string_view dir,
                                std::string_view kind, std::int64_t dur_sec) {
  return db.with([&](store::Database& conn) {
    // The type of conn selects the Database overload, so this does not call itself.
    return record_phone_event(conn, event_id, device_id, phone, at, dir, kind, dur_sec);
  });
}

Result<bool> record_phone_event(store::Database& conn, std::string_view event_id_in, std::string_view device_id_in,
                                std::string_view phone_in, std::string_view at_in, std::string_view dir_in,
                                std::string_view kind_in, std::int64_t dur_sec) {
  // Cutting comes before the insert, so the shortened id is the one compared: two ids that agree
  // in their first 200 characters count as the same event.
  const std::string event_id = trim_cut(event_id_in, 200);
  const std::string device_id = trim_cut(device_id_in, 64);
  const std::string phone = trim_cut(phone_in, 40);
  std::string at = trim_cut(at_in, 40);
  const std::string dir = trim_cut(dir_in, 8);
  const std::string kind = trim_cut(kind_in, 16);
  if (event_id.empty()) return err(std::string(kEmptyEventId));
  if (phone.empty()) return err(std::string(kEmptyPhone));
  // A negative duration is stored as 0; it does not reject the event.
  if (dur_sec < 0) dur_sec = 0;
  // The event lists sort by this text, and a blank one would land behind every dated event.
  if (at.empty()) at = sqlite_now_local();
  auto insert = conn.prepare(
      "INSERT OR IGNORE INTO phone_events(event_id, device_id, phone, at, dir, kind, dur_sec)\n"
      "             VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!insert.ok()) return err(insert.error());
  QEDRIN_TRY_STATUS(insert->bind_all(event_id, device_id, phone, at, dir, kind, dur_sec));
  QEDRIN_TRY_STATUS(insert->run());
  // OR IGNORE lets a duplicate run without an error and without changing a row, so the change
  // count separates new (1) from known (0). Read it before the UPDATE below, which is a write of
  // its own.
  const bool inserted = conn.changes() > 0;
  // A phone may send the same event again; counting only real inserts keeps a repeat from raising
  // the total. A device id without a row in phone_devices updates nothing.
  if (inserted && !device_id.empty()) {
    // The counter is a courtesy: the event itself is stored either way.
    auto count = conn.prepare("UPDATE phone_devices SET events_total = events_total + 1 WHERE device_id = ?1");
    if (count.ok() && count->bind(1, device_id).ok()) (void)count->run();
  }
  return inserted;
}

Status register_device(store::Store& db, std::string_view device_id, std::string_view label, std::string_view app_ver) {
  return db.with([&](store::Database& conn) { return register_device(conn, device_id, label, app_ver); });
}

// Inserts, then updates, so a first contact and a later one end in the same state: the first
// statement makes sure the row exists, the second refreshes it.
Status register_device(store::Database& conn, std::string_view device_id_in, std::string_view label_in,
                       std::string_view app_ver_in) {
  const std::string device_id = trim_cut(device_id_in, 64);
  const std::string label = trim_cut(label_in, 60);
  const std::string app_ver = trim_cut(app_ver_in, 20);
  if (device_id.empty()) return err(std::string(kEmptyDeviceId));
  // OR IGNORE leaves an existing row in place with its paired_at and events_total; OR REPLACE
  // would delete it and start over.
  auto insert = conn.prepare("INSERT OR IGNORE INTO phone_devices(device_id, label, app_ver) VALUES(?1,?2,?3)");
  if (!insert.ok()) return err(insert.error());
  QEDRIN_TRY_STATUS(insert->bind_all(device_id, label, app_ver));
  QEDRIN_TRY_STATUS(insert->run());
  // NULLIF turns a blank into NULL and COALESCE then falls back to the stored value: an empty
  // label leaves 'Desk' as it is, while 'Front' replaces it.
  auto update = conn.prepare(
      "UPDATE phone_devices\n"
      "            SET label = COALESCE(NULLIF(?2,''), label),\n"
      "                app_ver = COALESCE(NULLIF(?3,''), app_ver),\n"
      "                last_seen = datetime('now','localtime')\n"
      "          WHERE device_id = ?1");
  if (!update.ok()) return err(update.error());
  QEDRIN_TRY_STATUS(update->bind_all(device_id, label, app_ver));
  return update->run();
}

Result<std::vector<PhoneEvent>> phone_events_recent(store::Store& db, std::int64_t limit) {
  if (limit <= 0) limit = 100;
  return db.with([&](store::Database& conn) -> Result<std::vector<PhoneEvent>> {
    // The order is that of the text in `at`, which is stored as the phone wrote it, so newest
    // first relies on times in one sortable form with the year in front.
    auto stmt = conn.prepare(std::string(kEventColumns) + "ORDER BY at DESC LIMIT ?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, limit));
    return store::collect_rows<PhoneEvent>(*stmt, read_event);
  });
}

Result<std::vector<PhoneEvent>> phone_events_for(store::Store& db, std::string_view phone, std::int64_t limit) {
  if (limit <= 0) limit = 50;
  // record_phone_event keeps the number as sent, only trimmed and cut, so the lookup tries both
  // the caller's spelling and the canonical one.
  const std::string written(trim(phone));
  const std::string canonical = normalize_phone(written);
  return db.with([&](store::Database& conn) -> Result<std::vector<PhoneEvent>> {
    auto stmt = conn.prepare(std::string(kEventColumns) + "WHERE phone = ?1 OR phone = ?3 ORDER BY at DESC LIMIT ?2");
    if (!stmt.ok()) return err(stmt.error());
    // Arguments go by placeholder number, not by place in the SQL: ?2 is the limit although ?3
    // appears before it.
    QEDRIN_TRY_STATUS(stmt->bind_all(written, limit, canonical));
    return store::collect_rows<PhoneEvent>(*stmt, read_event);
  });
}

// register_device refreshes last_seen and so moves a phone up; record_phone_event raises
// events_total but leaves this order alone.
Result<std::vector<PhoneDevice>> phone_devices(store::Store& db) {
  return db.with([&](store::Database& conn) -> Result<std::vector<PhoneDevice>> {
    auto stmt = conn.prepare(
        "SELECT device_id, label, app_ver, paired_at, last_seen, events_total\n"
        "               FROM phone_devices ORDER BY last_seen DESC");
    if (!stmt.ok()) return err(stmt.error());
    return store::collect_rows<PhoneDevice>(*stmt, read_device);
  });
}

}  // namespace qedrin::phonelink
