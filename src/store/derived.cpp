/*
 * Keeps side tables next to calls, so that lists and figures need not parse every call's JSON and
 * transcript. Triggers maintain the serials, the open follow-ups and the counts per status within
 * the write that changes a call. Talk metrics need C++ analysis, so the triggers only queue the
 * call's id in call_metrics_stale, and refresh_call_metrics later works through that queue.
 * ensure_derived must run first on a file: it creates or upgrades the tables, indexes and triggers
 * and fills them from the calls already there.
 */
#include "store/derived.h"

#include <charconv>

#include "analysis/filler.h"
#include "analysis/metrics.h"
#include "store/analyses.h"
#include "store/durable.h"
#include "store/facts_sql.h"
#include "store/row.h"
#include "store/schema.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// Conditions shared by the triggers and the first fill. `R` is the row
// ("new." in a trigger, "c." in the fill). They are the very tests the list
// statements apply to `calls`, so the side tables hold the same calls.
#define QEDRIN_VALID_FACTS(R) "(CASE WHEN json_valid(" R "facts) THEN " R "facts END)"
// Gives NULL for facts that are not text or not valid JSON. The JSON functions answer NULL for a
// NULL document, where malformed text would raise an error and, inside a trigger, fail the write
// to calls itself.
#define QEDRIN_FOLLOWUP_DOC(R) \
  "(CASE WHEN typeof(" R "facts) <> 'text' THEN NULL WHEN json_valid(" R "facts) THEN " R "facts ELSE NULL END)"
// One row per element at the path, in lower case: for call 7 with "AB1" and "cd2" there, (7,
// 'ab1') and (7, 'cd2'). Invalid facts become NULL, for which json_each yields no rows. A serial
// listed twice is stored twice.
#define QEDRIN_SERIALS_OF(R)                                                                                  \
  "SELECT " R "id, lower(value) FROM json_each(" QEDRIN_VALID_FACTS(R) ", " QEDRIN_FACTS_SERIALS ") WHERE " R \
                                                                       "facts IS NOT NULL AND " R "facts <> ''"
#define QEDRIN_FOLLOWUP_WHERE(R)                                                                     \
  R "followed_up_at IS NULL AND " R "facts IS NOT NULL AND " R                                       \
    "facts <> '' AND " QEDRIN_FOLLOWUP_DOC(R) " IS NOT NULL AND (json_extract(" QEDRIN_FOLLOWUP_DOC( \
        R) "," QEDRIN_FACTS_PROMISED                                                                 \
           ") IS NOT NULL"                                                                           \
           " OR json_array_length(" QEDRIN_FOLLOWUP_DOC(R) "," QEDRIN_FACTS_TODOS ") > 0)"

// An empty call and a scorable call: the conditions of their partial
// indexes, and what a call adds to its status's counts.
#define QEDRIN_EMPTY(R) "(" R "transcript IS NULL OR " R "transcript='') AND (" R "summary IS NULL OR " R "summary='')"
// A NULL score makes this 0 AND NULL, which SQL evaluates to 0. The result is therefore 0 or 1 and
// can be added to the counts directly.
#define QEDRIN_SCORED(R) R "score IS NOT NULL AND " R "score <> ''"
// The first call of a status creates its row with n = 1; later ones land in the conflict branch,
// where excluded holds the values that would have been inserted. A second pending call that is
// empty and unscored turns (1, 1, 0) into (2, 2, 0).
#define QEDRIN_COUNT_IN(R) \
  "INSERT INTO call_counts(status, n, empty, scored) VALUES (" R "status, 1, (" QEDRIN_EMPTY(R) "), (" QEDRIN_SCORED( \
      R) ")) ON CONFLICT(status) DO UPDATE SET n = n + 1, empty = empty + excluded.empty,"                     \
         " scored = scored + excluded.scored;\n"
// The mirror of the count in, evaluated on the old row so that it takes off just what that row had
// added. A status whose last call leaves keeps its row with n = 0.
#define QEDRIN_COUNT_OUT(R)                                                                                     \
  "UPDATE call_counts SET n = n - 1, empty = empty - (" QEDRIN_EMPTY(R) "), scored = scored - (" QEDRIN_SCORED( \
      R) ") WHERE status = " R "status;\n"

// The two halves of the period index. A statement reads a partial index only
// when its WHERE holds the index's condition word for word.
#define QEDRIN_MEASURED "duration_sec > 0"
// True for zero, negative and NULL durations, since NULL > 0 is NULL and NULL IS NOT 1 holds. With
// the measured half it covers each call exactly once; "duration_sec <= 0" would lose the NULL
// ones.
#define QEDRIN_UNMEASURED "(duration_sec > 0) IS NOT 1"

// Can be run again on a file that has it all. IF NOT EXISTS goes by name alone, so an edited index
// or trigger does not replace the one already in a file; ensure_derived has to drop that first.
// Each UPDATE OF list names the columns its side table is computed from: a column added to a
// condition must be added there too, or edits to it leave the table out of date.
constexpr std::string_view kDerivedSchema =
    "CREATE TABLE IF NOT EXISTS call_counts (status TEXT PRIMARY KEY, n INTEGER NOT NULL,"
    " empty INTEGER NOT NULL, scored INTEGER NOT NULL);\n"
    "CREATE TABLE IF NOT EXISTS call_serials (call_id INTEGER NOT NULL, serial TEXT);\n"
    "CREATE INDEX IF NOT EXISTS idx_call_serials_serial ON call_serials(serial);\n"
    "CREATE INDEX IF NOT EXISTS idx_call_serials_call ON call_serials(call_id);\n"
    "CREATE TABLE IF NOT EXISTS call_followups (call_id INTEGER PRIMARY KEY, called_at TEXT);\n"
    "CREATE INDEX IF NOT EXISTS idx_call_followups_order ON call_followups(called_at, call_id);\n"
    "CREATE TABLE IF NOT EXISTS call_metrics (\n"
    "  call_id INTEGER PRIMARY KEY, speaking INTEGER NOT NULL, top_ratio REAL, silence_ratio REAL,\n"
    "  monologue_sec REAL, interruptions INTEGER, turns INTEGER,\n"
    "  fillers_read INTEGER NOT NULL, words INTEGER, fillers INTEGER, filler_top TEXT, called_at TEXT);\n"
    "CREATE TABLE IF NOT EXISTS call_metrics_stale (call_id INTEGER PRIMARY KEY);\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_created_at ON calls(created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_period ON calls(called_at, duration_sec, phone)"
    " WHERE " QEDRIN_MEASURED ";\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_unmeasured ON calls(id, called_at, duration_sec, phone)"
    " WHERE " QEDRIN_UNMEASURED ";\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_empty ON calls(status) WHERE " QEDRIN_EMPTY("") ";\n"
    "CREATE INDEX IF NOT EXISTS idx_calls_scored ON calls(status) WHERE " QEDRIN_SCORED("") ";\n"
    // Playback asks whether a file is some call's Opus copy.
    "CREATE INDEX IF NOT EXISTS idx_calls_stream_path ON calls(stream_path) WHERE stream_path IS NOT NULL;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_derived_ai AFTER INSERT ON calls BEGIN\n"
    "  INSERT INTO call_serials(call_id, serial) " QEDRIN_SERIALS_OF("new.") ";\n"
    "  INSERT INTO call_followups(call_id, called_at) SELECT new.id, new.called_at"
    " WHERE " QEDRIN_FOLLOWUP_WHERE("new.") ";\n"
    "  INSERT OR IGNORE INTO call_metrics_stale(call_id) VALUES (new.id);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_derived_facts AFTER UPDATE OF id, facts, followed_up_at, called_at"
    " ON calls BEGIN\n"
    "  DELETE FROM call_serials WHERE call_id = old.id;\n"
    "  DELETE FROM call_followups WHERE call_id = old.id;\n"
    "  INSERT INTO call_serials(call_id, serial) " QEDRIN_SERIALS_OF("new.") ";\n"
    "  INSERT INTO call_followups(call_id, called_at) SELECT new.id, new.called_at"
    " WHERE " QEDRIN_FOLLOWUP_WHERE("new.") ";\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_derived_metrics AFTER UPDATE OF id, speakers, duration_sec, transcript"
    " ON calls BEGIN\n"
    "  DELETE FROM call_metrics WHERE call_id = old.id;\n"
    "  INSERT OR IGNORE INTO call_metrics_stale(call_id) VALUES (new.id);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_derived_called_at AFTER UPDATE OF called_at ON calls BEGIN\n"
    "  UPDATE call_metrics SET called_at = new.called_at WHERE call_id = new.id;\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_derived_ad AFTER DELETE ON calls BEGIN\n"
    "  DELETE FROM call_serials WHERE call_id = old.id;\n"
    "  DELETE FROM call_followups WHERE call_id = old.id;\n"
    "  DELETE FROM call_metrics WHERE call_id = old.id;\n"
    "  DELETE FROM call_metrics_stale WHERE call_id = old.id;\n"
    "END;\n"
    // The archive's counts per status, so that the dashboard's figures read a
    // few rows rather than every call.
    "CREATE TRIGGER IF NOT EXISTS calls_counts_ai AFTER INSERT ON calls BEGIN\n"
    "  " QEDRIN_COUNT_IN("new.") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_counts_au AFTER UPDATE OF status, transcript, summary, score ON calls BEGIN\n"
    "  " QEDRIN_COUNT_OUT("old.") "  " QEDRIN_COUNT_IN("new.") "END;\n"
    "CREATE TRIGGER IF NOT EXISTS calls_counts_ad AFTER DELETE ON calls BEGIN\n"
    "  " QEDRIN_COUNT_OUT("old.") "END;\n";

// Meant for an empty call_counts: status is its primary key, so a second run would fail on the
// first status already there.
constexpr std::string_view kCountsFill =
    "INSERT INTO call_counts(status, n, empty, scored) SELECT status, COUNT(*), SUM(" QEDRIN_EMPTY(
        "") "), SUM(" QEDRIN_SCORED("") ") FROM calls GROUP BY status;\n";

// A period's metrics read in the overview's order from one range of pages:
// through the calls' date index every call's row was a page of its own.
// Made after the column, which an older file gains first. A version before
// this one writes the metrics without the date; the trigger, kept in the
// file, gives them their call's.
constexpr std::string_view kMetricsPeriod =
    "CREATE INDEX IF NOT EXISTS idx_call_metrics_period ON call_metrics(called_at, call_id, speaking, top_ratio,"
    " silence_ratio, monologue_sec, interruptions, turns, fillers_read, words, fillers, filler_top);\n"
    "CREATE TRIGGER IF NOT EXISTS call_metrics_dated AFTER INSERT ON call_metrics WHEN new.called_at IS NULL BEGIN\n"
    "  UPDATE call_metrics SET called_at = (SELECT called_at FROM calls WHERE id = new.call_id)"
    " WHERE call_id = new.call_id;\n"
    "END;\n";

// Rebuilds serials and follow-ups at once but only queues the metrics, leaving the slow analysis
// of transcripts to refresh_call_metrics. OR IGNORE lets a call that is already queued stay queued
// once.
constexpr std::string_view kDerivedFill =
    "DELETE FROM call_serials; DELETE FROM call_followups; DELETE FROM call_metrics;\n"
    "INSERT INTO call_serials(call_id, serial) SELECT c.id, lower(j.value) FROM calls c,"
    " json_each(" QEDRIN_VALID_FACTS("c.") ", " QEDRIN_FACTS_SERIALS ") j WHERE c.facts IS NOT NULL AND c.facts <> '';\n"
    "INSERT INTO call_followups(call_id, called_at) SELECT c.id, c.called_at FROM calls c"
    " WHERE " QEDRIN_FOLLOWUP_WHERE("c.") ";\n"
    "INSERT OR IGNORE INTO call_metrics_stale(call_id) SELECT id FROM calls;\n";

#undef QEDRIN_VALID_FACTS
#undef QEDRIN_FOLLOWUP_DOC
#undef QEDRIN_SERIALS_OF
#undef QEDRIN_FOLLOWUP_WHERE
#undef QEDRIN_EMPTY
#undef QEDRIN_SCORED
#undef QEDRIN_COUNT_IN
#undef QEDRIN_COUNT_OUT

// The same readings the overview made of the call's own columns: segments
// only from text, the transcript only when it is non-empty text.
CallDerived derive_row(const Statement& s) {
  // Column numbers follow the SELECT in refresh_call_metrics: 1 and 4 are the "not NULL, not
  // empty" flags for the speakers in 2 and the transcript in 5, and 3 is the duration. Changing
  // that list means changing these.
  CallDerived d;
  if (s.column_int64(1) != 0) {
    auto speakers = document_at(s, 2);
    auto duration = int_at(s, 3);
    if (speakers.ok() && duration.ok() && *speakers) {
      if (auto m = metrics_from_stored(**speakers, *duration)) {
        d.speaking = true;
        // Without speakers there is no first element to read, so the ratio is 0.
        d.top_ratio = m->speakers.empty() ? 0.0 : m->speakers.front().ratio;
        d.silence_ratio = m->silence_ratio;
        d.monologue_sec = m->longest_monologue_sec;
        d.interruptions = m->interruptions;
        d.turns = m->turns;
      }
    }
  }
  // fillers_read separates a transcript that was read and had no fillers from one that is absent
  // or unreadable; in both cases the filler count alone could be 0.
  if (s.column_int64(4) != 0) {
    if (auto text = text_at(s, 5); text.ok()) {
      const analysis::FillerStats stats = analysis::count_fillers(*text);
      d.fillers_read = true;
      d.words = stats.words;
      d.fillers = stats.fillers;
      d.filler_top = stats.top;
    }
  }
  return d;
}

// The index counts from 1, as in SQL. SQLite stores a NaN bound this way as NULL, which the REAL
// columns of call_metrics allow.
Status bind_double(Statement& stmt, int index, double value) {
  if (sqlite3_bind_double(stmt.handle(), index, value) != SQLITE_OK) return err("값 저장 실패");
  return ok_status();
}

}  // namespace

// The pairs ("uh", 3) and ("um", 1) become "uh\t3\num\t1\n", and an empty list becomes an empty
// text. A word must hold no tab or newline, since decode_filler_top splits on them.
std::string encode_filler_top(const std::vector<std::pair<std::string, std::uint64_t>>& top) {
  std::string out;
  for (const auto& [word, count] : top) out.append(word).append("\t").append(std::to_string(count)).append("\n");
  return out;
}

std::vector<std::pair<std::string, std::uint64_t>> decode_filler_top(std::string_view text) {
  std::vector<std::pair<std::string, std::uint64_t>> out;
  while (!text.empty()) {
    const auto tab = text.find('\t');
    const auto end = text.find('\n');
    // Stops at the first line without a tab or a closing newline and keeps the pairs read before
    // it. A tab beyond the newline belongs to a later line.
    if (tab == std::string_view::npos || end == std::string_view::npos || tab > end) break;
    std::uint64_t count = 0;
    // A count that is not a number or does not fit leaves 0, and the word is still kept.
    std::from_chars(text.data() + tab + 1, text.data() + end, count);
    out.emplace_back(std::string(text.substr(0, tab)), count);
    text.remove_prefix(end + 1);
  }
  return out;
}

// Builds one SELECT per half of the period index, joined by UNION ALL, which repeats no call
// because the halves do not overlap. INDEXED BY makes preparing the statement fail if its index is
// missing or unusable, so ensure_derived must have run. The condition appears twice: a numbered ?1
// serves both halves with one binding, while a bare ? would need two. Rows come in no promised
// order unless the caller sorts them.
std::string period_halves(std::string_view columns, std::string_view condition) {
  std::string out;
  for (const char* half : {"calls INDEXED BY idx_calls_period WHERE " QEDRIN_MEASURED,
                           "calls INDEXED BY idx_calls_unmeasured WHERE " QEDRIN_UNMEASURED}) {
    if (!out.empty()) out += " UNION ALL ";
    out += "SELECT ";
    out += columns;
    out += " FROM ";
    out += half;
    // The parentheses keep an OR in the condition from reaching past the half's own test, which
    // would let in rows of the other half and rule out the partial index.
    if (!condition.empty()) out += " AND (" + std::string(condition) + ")";
  }
  return out;
}

#undef QEDRIN_MEASURED
#undef QEDRIN_UNMEASURED

namespace {

// What an existing file already has; ensure_derived picks its upgrade steps from these flags.
struct DerivedState {
  bool existed = false;
  // Added after the other side tables: an archive that has those is
  // counted once here, and from then on by the triggers.
  bool counted = false;
  // The previous version's period index held every call.
  bool whole_period = false;
  // Whether call_metrics has its called_at column.
  bool dated = false;
  bool current() const { return existed && counted && !whole_period && dated; }
};

Result<DerivedState> derived_state(Database& db) {
  DerivedState st;
  auto existed = table_exists(db, "call_metrics");
  if (!existed.ok()) return err(existed.error());
  st.existed = *existed;
  auto counted = table_exists(db, "call_counts");
  if (!counted.ok()) return err(counted.error());
  st.counted = *counted;
  // SQLite keeps the text each index was created with, so a definition without WHERE is the old
  // one over all calls. A file with no such index gives no row and needs no drop.
  auto whole_period = has_rows(db,
                               "SELECT 1 FROM sqlite_schema WHERE type='index' AND name='idx_calls_period'"
                               " AND sql NOT LIKE '%WHERE%'");
  if (!whole_period.ok()) return err(whole_period.error());
  st.whole_period = *whole_period;
  // A table that does not exist lists no columns, so a new file reads as not dated.
  auto dated = has_rows(db, "SELECT 1 FROM pragma_table_info('call_metrics') WHERE name='called_at'");
  if (!dated.ok()) return err(dated.error());
  st.dated = *dated;
  return st;
}

}  // namespace

Status ensure_derived(Database& db) {
  auto before = derived_state(db);
  if (!before.ok()) return err(before.error());
  // An up-to-date file takes no write lock here ("IF NOT EXISTS" of what is
  // there writes nothing): another program's lock, a read-only file or a full
  // disk then still leave it readable.
  if (before->current()) {
    QEDRIN_TRY_STATUS(db.exec(kDerivedSchema));
    return db.exec(kMetricsPeriod);
  }
  return in_transaction(db, [&](Database&) -> Status {
    // Read again inside the transaction, because another program may have upgraded the file since
    // the first look. Acting on the earlier answer could fill the counts a second time.
    auto st = derived_state(db);
    if (!st.ok()) return err(st.error());
    // Must come before the schema, whose IF NOT EXISTS would otherwise keep the old index under
    // the same name.
    if (st->whole_period) QEDRIN_TRY_STATUS(db.exec("DROP INDEX idx_calls_period"));
    QEDRIN_TRY_STATUS(db.exec(kDerivedSchema));
    // The fills share the transaction with the creation of the triggers, so no call is written
    // between them and counted twice or missed.
    if (!st->existed) QEDRIN_TRY_STATUS(db.exec(kDerivedFill));
    if (!st->counted) QEDRIN_TRY_STATUS(db.exec(kCountsFill));
    // A table made just now has the column already.
    auto dated = has_rows(db, "SELECT 1 FROM pragma_table_info('call_metrics') WHERE name='called_at'");
    if (!dated.ok()) return err(dated.error());
    // Asks the table as it is now and not st->dated, which is false for a new file too; adding the
    // column there would fail as a duplicate.
    if (!*dated) {
      QEDRIN_TRY_STATUS(db.exec("ALTER TABLE call_metrics ADD COLUMN called_at TEXT"));
      QEDRIN_TRY_STATUS(
          db.exec("UPDATE call_metrics SET called_at = (SELECT called_at FROM calls WHERE id = call_metrics.call_id)"));
    }
    // Comes last because its index and trigger name called_at, which an older table has only after
    // the ALTER above.
    QEDRIN_TRY_STATUS(db.exec(kMetricsPeriod));
    return ok_status();
  });
}

// Brings call_metrics up to date with the queue. The first look only reads, so with nothing queued
// no transaction is opened.
Status refresh_call_metrics(Database& db) {
  auto pending = has_rows(db, "SELECT 1 FROM call_metrics_stale LIMIT 1");
  if (!pending.ok()) return err(pending.error());
  if (!*pending) return ok_status();
  return in_transaction(db, [&](Database&) -> Status {
    // The join passes over a queued id that no longer has a call. Both flags are computed in SQL,
    // so derive_row can skip a NULL or empty column without reading it.
    auto rows = db.prepare(
        "SELECT c.id, c.speakers IS NOT NULL AND c.speakers <> '', c.speakers, c.duration_sec,"
        " c.transcript IS NOT NULL AND c.transcript <> '', c.transcript, c.called_at"
        " FROM call_metrics_stale s JOIN calls c ON c.id = s.call_id");
    if (!rows.ok()) return err(rows.error());
    // REPLACE lets a call that already has a metrics row be written again without a key conflict.
    auto put = db.prepare(
        "INSERT OR REPLACE INTO call_metrics(call_id, speaking, top_ratio, silence_ratio, monologue_sec,"
        " interruptions, turns, fillers_read, words, fillers, filler_top, called_at)"
        " VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    if (!put.ok()) return err(put.error());
    while (true) {
      auto row = rows->step();
      if (!row.ok()) return err(row.error());
      if (!*row) break;
      const CallDerived d = derive_row(*rows);
      // SQLite refuses new bindings on a statement that has been stepped and not reset. A reset
      // keeps the old values, so all twelve parameters are bound for each row and none carries
      // over from the call before.
      sqlite3_reset(put->handle());
      QEDRIN_TRY_STATUS(put->bind(1, rows->column_int64(0)));
      QEDRIN_TRY_STATUS(put->bind(2, static_cast<std::int64_t>(d.speaking)));
      QEDRIN_TRY_STATUS(bind_double(*put, 3, d.top_ratio));
      QEDRIN_TRY_STATUS(bind_double(*put, 4, d.silence_ratio));
      QEDRIN_TRY_STATUS(bind_double(*put, 5, d.monologue_sec));
      QEDRIN_TRY_STATUS(put->bind(6, d.interruptions));
      QEDRIN_TRY_STATUS(put->bind(7, d.turns));
      QEDRIN_TRY_STATUS(put->bind(8, static_cast<std::int64_t>(d.fillers_read)));
      QEDRIN_TRY_STATUS(put->bind(9, static_cast<std::int64_t>(d.words)));
      QEDRIN_TRY_STATUS(put->bind(10, static_cast<std::int64_t>(d.fillers)));
      QEDRIN_TRY_STATUS(put->bind(11, encode_filler_top(d.filler_top)));
      // Copies called_at with its own storage class, NULL included. The value belongs to the
      // current row of rows and must be bound before the next step.
      if (sqlite3_bind_value(put->handle(), 12, sqlite3_column_value(rows->handle(), 6)) != SQLITE_OK)
        return err("값 저장 실패");
      QEDRIN_TRY_STATUS(put->run());
    }
    // Runs only after every queued call has its row, so an error on the way leaves the queue for
    // the next refresh. Calls with nothing to measure also got a row, with both flags 0, and are
    // not queued again until they change.
    return db.exec("DELETE FROM call_metrics_stale");
  });
}

}  // namespace qedrin::store
