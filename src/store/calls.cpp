/*
 * Holds the main read and write path of the `calls` table and the JSON form of a call. For
 * reading, `call_columns` turns names into indexes and `read_call_row` fills a `Call` by slot.
 * `for_each_call_member` drives both JSON writers, so their keys and order agree. A scan inserts
 * the row, `save_call_result` or `mark_call_error` records the outcome of processing, and the
 * other setters change a few columns each. Most writes succeed silently when the id matches no
 * row.
 */
#include "store/calls.h"

#include "core/json.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// The position in this array is the slot: it indexes `CallColumns::index` and is the last argument
// of each QEDRIN_READ. A name put in the middle shifts all later slots, so those numbers must
// change with it.
constexpr const char* kCallColumnNames[] = {
    "id",        "file_path", "file_name",           "phone",      "contact_name", "contact_type",
    "direction", "called_at", "duration_sec",        "transcript", "summary",      "memo",
    "status",    "error",     "handled_by_agent_id", "category",   "summary_line", "stream_path"};
// Stops the build when names and slots differ in number; it cannot notice two names that are
// swapped.
static_assert(std::size(kCallColumnNames) == std::size(CallColumns{}.index));

// Reads one field by its slot in kCallColumnNames; names the column when the
// query lacks it.
#define QEDRIN_READ(field, reader, slot)                                                    \
  do {                                                                                      \
    const int idx = cols.index[slot];                                                       \
    if (idx < 0) return err("Invalid column name: " + std::string(kCallColumnNames[slot])); \
    auto value = reader(stmt, idx);                                                         \
    if (!value.ok()) return err(value.error());                                             \
    call.field = std::move(value).value();                                                  \
  } while (0)

// One member's value: as a document, as text, and about its text's length.
Json member_json(std::int64_t v) { return v; }
Json member_json(const std::string& v) { return v; }
// Handles members that may be absent, for any inner type; an empty one becomes JSON null.
template <typename T>
Json member_json(const std::optional<T>& v) {
  return or_null(v);
}

// These overloads must write the same values as `member_json`, or the two JSON forms drift apart.
// A new member type needs a match in all three groups, since the generic lambdas below call them
// for each member.
void append_member(std::string& out, std::int64_t v) { append_json_integer(out, v); }
void append_member(std::string& out, const std::string& v) { append_json_string(out, v); }
template <typename T>
void append_member(std::string& out, const std::optional<T>& v) {
  if (v)
    append_member(out, *v);
  else
    out += "null";
}

// Integers count as 0 because the fixed allowance per call in `calls_json_text` covers them.
std::size_t text_length(std::int64_t) { return 0; }
std::size_t text_length(const std::string& v) { return v.size(); }
template <typename T>
std::size_t text_length(const std::optional<T>& v) {
  return v ? text_length(*v) : 0;
}

}  // namespace

nlohmann::ordered_json call_to_json(const Call& c) {
  // `ordered_json` keeps the order of insertion, so the keys come out in the order in which the
  // members are visited.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for_each_call_member(c, [&](const char* key, const auto& v) { j[key] = member_json(v); });
  return j;
}

// Writes the text directly, without building a JSON tree for each call. The first pass adds up
// text lengths for a single reservation, the second appends. An empty list gives `[]`.
std::string calls_json_text(const std::vector<Call>& calls) {
  std::size_t size = 64;
  for (const Call& c : calls) {
    size += 400;  // keys, numbers, quotes
    for_each_call_member(c, [&](const char*, const auto& v) { size += text_length(v); });
  }
  std::string out;
  // This is an estimate, not a limit: one call with 1200 bytes of text gives 64 + 400 + 1200 =
  // 1664, and a sixteenth more makes 1768. Text with many escapes can exceed it, and the string
  // then grows as usual.
  out.reserve(size + size / 16);  // escapes
  out += '[';
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) out += ',';
    // Starts as the opening brace and turns into a comma after the first member, so no test for
    // the first one is needed. This relies on each call having at least one member.
    char sep = '{';
    for_each_call_member(calls[i], [&](const char* key, const auto& v) {
      out += sep;
      sep = ',';
      out += '"';
      out += key;  // plain ASCII names
      out += "\":";
      append_member(out, v);
    });
    out += '}';
  }
  out += ']';
  return out;
}

// A column the query did not select is no error yet; its negative index becomes one when
// `read_call_row` reaches that field.
CallColumns call_columns(const Statement& stmt) {
  CallColumns cols;
  for (std::size_t i = 0; i < std::size(kCallColumnNames); ++i) cols.index[i] = stmt.column_index(kCallColumnNames[i]);
  return cols;
}

// Looks up all the names again on each use, so it suits a single row; for many rows, pass columns
// resolved once.
Result<Call> read_call_row(const Statement& stmt) { return read_call_row(stmt, call_columns(stmt)); }

// Each QEDRIN_READ returns on failure, so a `Call` comes back only when all 18 fields were read.
// The readers with `opt_` are for fields that may be absent; the plain ones are for required
// fields.
Result<Call> read_call_row(const Statement& stmt, const CallColumns& cols) {
  Call call;
  QEDRIN_READ(id, int_at, 0);
  QEDRIN_READ(file_path, text_at, 1);
  QEDRIN_READ(file_name, text_at, 2);
  QEDRIN_READ(phone, opt_text_at, 3);
  QEDRIN_READ(contact_name, opt_text_at, 4);
  QEDRIN_READ(contact_type, text_at, 5);
  QEDRIN_READ(direction, opt_text_at, 6);
  QEDRIN_READ(called_at, opt_text_at, 7);
  QEDRIN_READ(duration_sec, int_at, 8);
  QEDRIN_READ(transcript, opt_text_at, 9);
  QEDRIN_READ(summary, opt_text_at, 10);
  QEDRIN_READ(memo, opt_text_at, 11);
  QEDRIN_READ(status, text_at, 12);
  QEDRIN_READ(error, opt_text_at, 13);
  QEDRIN_READ(handled_by_agent_id, opt_int_at, 14);
  QEDRIN_READ(category, opt_text_at, 15);
  QEDRIN_READ(summary_line, opt_text_at, 16);
  QEDRIN_READ(stream_path, opt_text_at, 17);
  return call;
}

#undef QEDRIN_READ

Result<std::vector<Call>> collect_call_rows(Statement& stmt) {
  // Resolved once before the first step and shared by all rows.
  const CallColumns cols = call_columns(stmt);
  return collect_rows<Call>(stmt, [&](const Statement& s) { return read_call_row(s, cols); });
}

// An error of the read itself also becomes "no call" here.
std::optional<Call> call_or_none(Store& store, std::int64_t id) { return get_call(store, id).value_or(std::nullopt); }

Result<std::optional<Call>> get_call(Store& store, std::int64_t id) {
  using Found = std::optional<Call>;
  return store.read([&](Database& db) -> Result<Found> {
    // `SELECT *` works in any column order because the fields are found by name.
    auto stmt = db.prepare("SELECT * FROM calls WHERE id=?1");
    // Errors of prepare, bind, step and row reading all give the same empty answer as an unknown
    // id, so callers cannot tell them apart.
    if (!stmt.ok() || !stmt->bind_all(id).ok()) return Found{};
    auto row = stmt->step();
    if (!row.ok() || !*row) return Found{};
    auto call = read_call_row(*stmt);
    if (!call.ok()) return Found{};
    return Found{std::move(call).value()};
  });
}

Result<std::int64_t> insert_scanned_call_in(Database& db, std::string_view file_path, std::string_view file_name,
                                            const OptText& phone, const OptText& contact_name,
                                            std::string_view contact_type, const OptText& direction,
                                            const OptText& called_at) {
  // OR IGNORE skips the insert when the row would break a uniqueness rule; a row that is already
  // there keeps its values, and the new ones are dropped.
  QEDRIN_TRY_STATUS(run_write(db,
                              "INSERT OR IGNORE INTO calls(file_path, file_name, phone, contact_name, "
                              "contact_type, direction, called_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                              file_path, file_name, phone, contact_name, contact_type, direction, called_at));
  // The id is looked up by path because an ignored insert leaves SQLite's last insert rowid at an
  // older value.
  auto stmt = db.prepare("SELECT id FROM calls WHERE file_path = ?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind_all(file_path));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  // OR IGNORE also passes over a row that breaks a NOT NULL rule, so the path may still have no
  // row after the insert.
  if (!*row) return err("조회 결과가 없습니다");
  return int_at(*stmt, 0);
}

// Takes the writer itself; code that already has a `Database` calls `insert_scanned_call_in`.
Result<std::int64_t> insert_scanned_call(Store& store, std::string_view file_path, std::string_view file_name,
                                         const OptText& phone, const OptText& contact_name,
                                         std::string_view contact_type, const OptText& direction,
                                         const OptText& called_at) {
  return store.with([&](Database& db) {
    return insert_scanned_call_in(db, file_path, file_name, phone, contact_name, contact_type, direction, called_at);
  });
}

// One UPDATE sets the texts and the status together, so a call is not seen as done with its old
// transcript. An absent category keeps the stored one, while an absent summary line or absent
// speakers replace what was there. An earlier error is cleared.
Status save_call_result(Store& store, std::int64_t id, std::string_view transcript, std::string_view summary,
                        const OptText& summary_line, const OptText& speakers, const OptText& category,
                        std::int64_t duration_sec) {
  return store.with([&](Database& db) {
    return run_write(db,
                     "UPDATE calls SET transcript=?2, summary=?3, summary_line=?4, speakers=?5, "
                     "category=COALESCE(?6, category), duration_sec=?7, status='done', error=NULL, "
                     "processed_at=datetime('now') WHERE id=?1",
                     id, transcript, summary, summary_line, speakers, category, duration_sec);
  });
}

// Changes only the status, the error and the time, so a transcript and summary from an earlier run
// stay.
Status mark_call_error(Store& store, std::int64_t id, std::string_view error) {
  return store.with([&](Database& db) {
    return run_write(db, "UPDATE calls SET status='error', error=?2, processed_at=datetime('now') WHERE id=?1", id,
                     error);
  });
}

// Stores the text without parsing it; facts that do not parse show up later as absent in
// `call_facts`. The transcript is not compared, which `save_analyses_of` does.
Status save_call_facts(Store& store, std::int64_t id, std::string_view facts) {
  return store.with([&](Database& db) { return run_write(db, "UPDATE calls SET facts=?2 WHERE id=?1", id, facts); });
}

Status save_call_score(Store& store, std::int64_t id, std::string_view score) {
  return store.with([&](Database& db) { return run_write(db, "UPDATE calls SET score=?2 WHERE id=?1", id, score); });
}

// Facts and score are cleared in the same UPDATE, so those made from the old text never stand
// beside the new one. The edit time is local, while `processed_at` is UTC, so the two cannot be
// compared directly.
Status save_transcript(Store& store, std::int64_t id, std::string_view transcript) {
  return store.with([&](Database& db) {
    return run_write(db,
                     "UPDATE calls SET transcript=?2, transcript_edited_at=datetime('now','localtime'), "
                     "facts=NULL, score=NULL WHERE id=?1",
                     id, transcript);
  });
}

// An unknown id and a transcript that was never edited give the same empty answer.
Result<OptText> transcript_edited_at(Store& store, std::int64_t id) {
  return store.read([&](Database& db) -> Result<OptText> {
    auto stmt = db.prepare("SELECT transcript_edited_at FROM calls WHERE id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind_all(id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) return OptText{};
    return opt_text_at(*stmt, 0);
  });
}

// An absent category clears the column here, whereas `save_call_result` keeps the old one.
Status set_call_category(Store& store, std::int64_t id, const OptText& category) {
  return store.with(
      [&](Database& db) { return run_write(db, "UPDATE calls SET category=?2 WHERE id=?1", id, category); });
}

// Replaces the transcript only while it still equals `was`, the text the caller started from, so a
// change made in between is not lost. Unlike `save_transcript`, it sets no edit time and leaves
// facts and score alone.
Result<bool> set_call_transcript(Store& store, std::int64_t id, std::string_view was, std::string_view transcript) {
  return store.with([&](Database& db) -> Result<bool> {
    QEDRIN_TRY_STATUS(
        run_write(db, "UPDATE calls SET transcript=?2 WHERE id=?1 AND transcript=?3", id, transcript, was));
    // SQLite counts matched rows, so writing an identical text also answers true. A NULL
    // transcript does not match any `was`.
    return db.changes() > 0;
  });
}

// Overwrites all five fields, so an absent phone also removes a number given to the call later.
// Pass the values that should stay as well.
Status update_call_parsed_fields(Store& store, std::int64_t id, const OptText& phone, const OptText& contact_name,
                                 std::string_view contact_type, const OptText& direction, const OptText& called_at) {
  return store.with([&](Database& db) {
    return run_write(db,
                     "UPDATE calls SET phone=?2, contact_name=?3, contact_type=?4, direction=?5, "
                     "called_at=?6 WHERE id=?1",
                     id, phone, contact_name, contact_type, direction, called_at);
  });
}

// Does the same UPDATE as the overload that takes a `Database`, but takes the writer itself.
Status set_call_file_path(Store& store, std::int64_t id, std::string_view path) {
  return store.with([&](Database& db) { return run_write(db, "UPDATE calls SET file_path=?2 WHERE id=?1", id, path); });
}

Status set_call_stream_path(Store& store, std::int64_t id, std::string_view path) {
  return store.with([&](Database& db) -> Status {
    QEDRIN_TRY_STATUS(run_write(db, "UPDATE calls SET stream_path=?2 WHERE id=?1", id, path));
    // Here an unknown id is an error, unlike in `set_call_file_path`, so the caller learns that
    // the path was not recorded.
    if (db.changes() == 0) return err("통화가 없습니다");
    return ok_status();
  });
}

// Removes the row without touching the recording or its stream copy on disk; an unknown id
// succeeds.
Status delete_call(Store& store, std::int64_t id) {
  return store.with([&](Database& db) { return run_write(db, "DELETE FROM calls WHERE id=?1", id); });
}

// Drops the reader's error, so callers learn only that the text gave no segments.
// `metrics_from_stored` relies on this to report no metrics.
std::optional<std::vector<analysis::DiarSeg>> parse_speakers_json(std::string_view text) {
  auto segments = analysis::read_speakers_json(text);
  if (!segments.ok()) return std::nullopt;
  return std::move(segments).value();
}

}  // namespace qedrin::store
