#include "store/call_features.h"

#include "store/facts_sql.h"
#include "store/sql.h"

namespace qedrin::store {

Result<std::optional<std::string>> call_memo(Database& db, std::int64_t call_id) {
  // COALESCE turns a NULL memo into '', which leaves the empty optional with one meaning: there is
  // no such row.
  auto stmt = db.prepare("SELECT COALESCE(memo,'') FROM calls WHERE id=?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, call_id));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return std::optional<std::string>{};
  auto text = stmt->column_text(0);
  if (!text.ok()) return err(text.error());
  return std::optional<std::string>(std::move(*text));
}

// An unknown id changes nothing and still succeeds; a caller that must know can ask `call_memo`.
Status set_call_memo(Database& db, std::int64_t call_id, std::string_view memo) {
  return run_write(db, "UPDATE calls SET memo=?2 WHERE id=?1", call_id, memo);
}

Status set_call_agent(Database& db, std::int64_t call_id, std::optional<std::int64_t> agent_id) {
  return run_write(db, "UPDATE calls SET handled_by_agent_id=?2 WHERE id=?1", call_id, agent_id);
}

Result<AgentCallCounts> agent_call_counts(Database& db, std::int64_t agent_id) {
  // One query gives all four numbers, so they describe the same state. A call with another status
  // counts in `total` alone: two done, one error, one pending and one other give 5, 2, 1 and 1.
  auto stmt = db.prepare(
      "SELECT COUNT(*),\n"
      "                SUM(CASE WHEN status='done' THEN 1 ELSE 0 END),\n"
      "                SUM(CASE WHEN status='error' THEN 1 ELSE 0 END),\n"
      "                SUM(CASE WHEN status='pending' THEN 1 ELSE 0 END)\n"
      "         FROM calls WHERE handled_by_agent_id=?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, agent_id));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  AgentCallCounts s;
  // An aggregate without GROUP BY yields one row even for an agent without calls, so this is only
  // a fallback with zero counts.
  if (!*row) return s;
  // SUM over no rows is NULL, which reads as 0.
  s.total = stmt->column_int64(0);
  s.done = stmt->column_int64(1);
  s.error = stmt->column_int64(2);
  s.pending = stmt->column_int64(3);
  return s;
}

Result<std::vector<std::string>> contact_names_without_phone(Database& db) {
  // NULL and '' both count as no number. `give_phone_to_named_calls` uses the same test, so the
  // names listed here are those it can fill.
  auto stmt = db.prepare(
      "SELECT DISTINCT contact_name FROM calls\n"
      "                 WHERE (phone IS NULL OR phone='') AND contact_name IS NOT NULL AND contact_name != ''");
  if (!stmt.ok()) return err(stmt.error());
  std::vector<std::string> out;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) break;
    // A name that cannot be read is left out, while a failing step ends the whole read with an
    // error.
    if (auto text = stmt->column_text(0); text.ok()) out.push_back(std::move(*text));
  }
  return out;
}

Result<std::int64_t> give_phone_to_named_calls(Database& db, std::string_view contact_name, std::string_view phone) {
  // The phone condition is part of the UPDATE, so calls of that name which already have a number
  // keep it.
  QEDRIN_TRY_STATUS(run_write(db, "UPDATE calls SET phone=?2 WHERE contact_name=?1 AND (phone IS NULL OR phone='')",
                              contact_name, phone));
  return db.changes();
}

// Marking a call again moves its time to now, and clearing one that was not marked is no error.
Status set_call_followed_up(Database& db, std::int64_t call_id, bool done) {
  return run_write(db,
                   done ? "UPDATE calls SET followed_up_at = datetime('now','localtime') WHERE id=?1"
                        : "UPDATE calls SET followed_up_at = NULL WHERE id=?1",
                   call_id);
}

Result<std::vector<FollowupRow>> followup_rows(Database& db, std::int64_t limit) {
  // SQLite does not reorder the tables of a CROSS JOIN, so `call_followups` stays the outer loop
  // and each call is looked up by its id. The id as second sort key gives calls of the same time a
  // fixed order, so a limited list does not vary between runs.
  auto stmt = db.prepare(
      // call_followups holds exactly the calls not followed up whose facts are
      // JSON text with a promise or to-dos, kept by the triggers on calls.
      "SELECT c.id, c.called_at, c.phone, c.contact_name, c.facts, c.summary_line"
      " FROM call_followups f CROSS JOIN calls c ON c.id = f.call_id"
      " ORDER BY f.called_at ASC, f.call_id ASC LIMIT ?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, limit));
  return collect_rows<FollowupRow>(*stmt, [](const Statement& s) -> Result<FollowupRow> {
    FollowupRow f;
    auto id = int_at(s, 0);
    if (!id.ok()) return err(id.error());
    auto called_at = opt_text_at(s, 1);
    if (!called_at.ok()) return err(called_at.error());
    auto phone = opt_text_at(s, 2);
    if (!phone.ok()) return err(phone.error());
    auto name = opt_text_at(s, 3);
    if (!name.ok()) return err(name.error());
    auto facts = text_at(s, 4);
    if (!facts.ok()) return err(facts.error());
    auto line = opt_text_at(s, 5);
    if (!line.ok()) return err(line.error());
    f.id = *id;
    f.called_at = std::move(*called_at);
    f.phone = std::move(*phone);
    f.contact_name = std::move(*name);
    f.facts = std::move(*facts);
    f.summary_line = std::move(*line);
    return f;
  });
}

Result<bool> call_has_todo(Database& db, std::int64_t call_id, std::string_view todo) {
  auto found = count_of(db,
                        "SELECT EXISTS(SELECT 1 FROM calls c, " QEDRIN_TODOS_OF("c") " t\n"
                        "                      WHERE c.id=?1 AND TRIM(t.value)=?2)",
                        call_id, todo);
  if (!found.ok()) return err(found.error());
  return *found != 0;
}

Result<std::vector<std::string>> todos_marked_done(Database& db, std::int64_t call_id) {
  auto stmt = db.prepare("SELECT todo FROM todo_done WHERE call_id = ?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, call_id));
  return collect_rows<std::string>(*stmt, [](const Statement& s) { return text_at(s, 0); });
}

Status mark_todo_done(Database& db, std::int64_t call_id, std::string_view todo, bool done) {
  return run_write(db,
                   done ? "INSERT INTO todo_done(call_id, todo) VALUES(?1, ?2)\n"
                          "             ON CONFLICT(call_id, todo) DO UPDATE SET at = "
                          "datetime('now','localtime')"
                        : "DELETE FROM todo_done WHERE call_id = ?1 AND todo = ?2",
                   call_id, todo);
}

// Only the path in the row changes; moving the file itself is up to the caller.
Status set_call_file_path(Database& db, std::int64_t call_id, std::string_view file_path) {
  return run_write(db, "UPDATE calls SET file_path=?2 WHERE id=?1", call_id, file_path);
}

Result<bool> call_uses_file(Database& db, std::string_view path) {
  // One parameter is compared with both columns as text, so the path must be spelled as it was
  // stored. A NULL `stream_path` does not match.
  auto found = count_of(db, "SELECT EXISTS(SELECT 1 FROM calls WHERE file_path=?1 OR stream_path=?1)", path);
  if (!found.ok()) return err(found.error());
  return *found != 0;
}

}  // namespace qedrin::store
