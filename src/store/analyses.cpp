/*
 * Reads and writes the analysis columns of one row of `calls`. The facts, score and tone getters
 * share `read_document` and differ only in their SQL and parser, while the metrics are computed on
 * each read from the speakers text and the length. Reads run in `store.read` and writes in
 * `store.with`. Statement errors are passed on, but an absent row or unreadable text gives an
 * empty optional, so callers can tell a failing database from a missing analysis.
 */
#include "store/analyses.h"

#include "core/utf8.h"
#include "store/calls.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// One document column of one call through its reader.
template <typename T, typename Read>
Result<std::optional<T>> read_document(Store& store, std::string_view sql, std::int64_t id, Read read) {
  // Everything from prepare to parsing happens inside the callback, and only the parsed value
  // leaves it, so nothing outlives `stmt`.
  return store.read([&](Database& db) -> Result<std::optional<T>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) return std::optional<T>{};
    auto text = document_at(*stmt, 0);
    if (!text.ok()) return err(text.error());
    // The test for a value must come first, because `**text` may only be read once the optional is
    // known to hold one.
    if (!*text || trim(**text).empty()) return std::optional<T>{};
    auto doc = read(std::string_view(**text));
    // The parser's error ends here; passed on, one bad row would look like a database failure.
    if (!doc.ok()) return std::optional<T>{};
    return std::optional<T>{std::move(doc).value()};
  });
}

}  // namespace

Result<std::optional<std::string>> document_at(const Statement& stmt, int column) {
  // SQLite columns can hold values of another type, so the storage class is checked before the
  // text is read. NULL is caught here too, as its type is not SQLITE_TEXT. An index out of range
  // skips this test and is left to `opt_text_at`.
  if (column >= 0 && column < stmt.column_count() && stmt.column_type(column) != SQLITE_TEXT)
    return std::optional<std::string>{};
  return opt_text_at(stmt, column);
}

std::optional<analysis::CallMetrics> metrics_from_stored(std::string_view speakers, std::int64_t duration_sec) {
  auto segments = parse_speakers_json(speakers);
  if (!segments) return std::nullopt;
  return analysis::compute_call_metrics(*segments, analysis::metrics_total_sec(duration_sec, *segments));
}

Result<std::optional<analysis::CallFacts>> call_facts(Store& store, std::int64_t id) {
  return read_document<analysis::CallFacts>(store, "SELECT facts FROM calls WHERE id=?1", id,
                                            [](std::string_view t) { return analysis::parse_facts(t); });
}

Result<std::optional<analysis::ScoreCard>> call_score(Store& store, std::int64_t id) {
  return read_document<analysis::ScoreCard>(store, "SELECT score FROM calls WHERE id=?1", id,
                                            [](std::string_view t) { return analysis::read_score_card(t); });
}

Result<std::optional<analysis::CallTone>> call_tone(Store& store, std::int64_t id) {
  return read_document<analysis::CallTone>(store, "SELECT tone FROM calls WHERE id=?1", id,
                                           [](std::string_view t) { return analysis::read_call_tone(t); });
}

Result<std::optional<analysis::CallMetrics>> call_metrics(Store& store, std::int64_t id) {
  return store.read([&](Database& db) -> Result<std::optional<analysis::CallMetrics>> {
    // Both inputs come from one SELECT, so the segments and the length belong to the same state of
    // the row.
    auto stmt = db.prepare("SELECT speakers, duration_sec FROM calls WHERE id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) return std::optional<analysis::CallMetrics>{};
    auto speakers = document_at(*stmt, 0);
    if (!speakers.ok()) return err(speakers.error());
    // Read before the speakers are tested, so an unreadable length is an error even for a call
    // without speakers.
    auto duration = int_at(*stmt, 1);
    if (!duration.ok()) return err(duration.error());
    if (!*speakers) return std::optional<analysis::CallMetrics>{};
    return metrics_from_stored(**speakers, *duration);
  });
}

Result<bool> save_analyses_of(Store& store, std::int64_t id, std::string_view transcript,
                              const std::optional<std::string>& facts, const std::optional<std::string>& score,
                              const std::optional<std::string>& tone) {
  // One write per part, in this order: a failing one ends the run and keeps
  // those before it. All under one hold of the writer, so the transcript
  // cannot change between them.
  return store.with([&](Database& db) -> Result<bool> {
    bool stored = false;
    // The pairs hold pointers, so no document is copied. All three statements number their
    // parameters alike, which lets one `run_write` call serve them.
    for (const auto& [sql, doc] : {std::pair{"UPDATE calls SET facts=?3 WHERE id=?1 AND transcript=?2", &facts},
                                   std::pair{"UPDATE calls SET score=?3 WHERE id=?1 AND transcript=?2", &score},
                                   std::pair{"UPDATE calls SET tone=?3 WHERE id=?1 AND transcript=?2", &tone}}) {
      // A part that was not given keeps its stored value; with none given, nothing is written and
      // the answer is false.
      if (!*doc) continue;
      QEDRIN_TRY_STATUS(run_write(db, sql, id, transcript, **doc));
      // Zero means that the id is gone or its transcript differs; a NULL transcript never matches
      // either. The count is that of the UPDATE just run, so it must be read before the next
      // write.
      if (db.changes() == 0) return false;
      stored = true;
    }
    return stored;
  });
}

Status save_tone(Store& store, std::int64_t id, std::string_view tone_json) {
  // Here ?1 is the text and ?2 the id. No transcript is compared, unlike in `save_analyses_of`.
  return store.with([&](Database& db) { return run_write(db, "UPDATE calls SET tone=?1 WHERE id=?2", tone_json, id); });
}

}  // namespace qedrin::store
