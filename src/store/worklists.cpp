/*
 * Reads sets of calls out of the calls table for jobs that then work through them without a lock.
 * Apart from the single-call lookup, the queries share one path: `list` prepares the SQL, binds
 * its arguments and turns rows into values through a small reader function. Each reader picks
 * columns by position, so a SELECT list and its reader must change together.
 */
#include "store/worklists.h"

#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// Prepares `sql`, binds `args` and reads every row with `read`.
template <typename T, typename Read, typename... Args>
Result<std::vector<T>> list(Store& store, std::string_view sql, Read read, const Args&... args) {
  // `with` takes the writer's lock, which is not re-entrant, so none of the functions built on
  // this may be called from inside another `with` callback. The rows are copied into the vector
  // before the lock is released.
  return store.with([&](Database& db) -> Result<std::vector<T>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind_all(args...));
    return collect_rows<T>(*stmt, read);
  });
}

// SQLite has no boolean type: a comparison or EXISTS yields the integer 0 or 1, and anything but 0
// counts as true here.
Result<bool> flag_at(const Statement& s, int column) {
  auto v = int_at(s, column);
  if (!v.ok()) return err(v.error());
  return *v != 0;
}

}  // namespace

Result<std::vector<std::int64_t>> list_unfinished_call_ids(Store& store) {
  return list<std::int64_t>(store, "SELECT id FROM calls WHERE status != 'done' ORDER BY called_at ASC, id ASC",
                            [](const Statement& s) { return int_at(s, 0); });
}

Result<std::vector<AnalysisBacklogItem>> list_analysis_backlog(Store& store, std::int64_t limit) {
  // The flags are computed in SQL by the same tests the WHERE clause uses, so each item needs at
  // least one part. With facts '', a filled score and a NULL tone, the flags read 1, 0, 1.
  // "Newest" means highest id, and a negative limit means no limit to SQLite.
  return list<AnalysisBacklogItem>(
      store,
      "SELECT id, transcript, (facts IS NULL OR facts='') AS need_facts, "
      "(score IS NULL OR score='') AS need_score, (tone IS NULL OR tone='') AS need_tone "
      "FROM calls WHERE transcript IS NOT NULL AND transcript<>'' "
      "AND (facts IS NULL OR facts='' OR score IS NULL OR score='' OR tone IS NULL OR tone='') "
      "ORDER BY id DESC LIMIT ?1",
      [](const Statement& s) -> Result<AnalysisBacklogItem> {
        AnalysisBacklogItem item;
        auto id = int_at(s, 0);
        if (!id.ok()) return err(id.error());
        auto transcript = text_at(s, 1);
        if (!transcript.ok()) return err(transcript.error());
        auto facts = flag_at(s, 2);
        if (!facts.ok()) return err(facts.error());
        auto score = flag_at(s, 3);
        if (!score.ok()) return err(score.error());
        auto tone = flag_at(s, 4);
        if (!tone.ok()) return err(tone.error());
        return AnalysisBacklogItem{*id, std::move(transcript).value(), *facts, *score, *tone};
      },
      limit);
}

Result<std::vector<OpusCandidate>> list_opus_candidates(Store& store, bool delete_originals) {
  // A call with recording a.m4a and a filled stream_path is listed only with `delete_originals`;
  // one with a.opus and an empty stream_path is listed either way. LIKE ignores ASCII case, so
  // a.OPUS also counts as Opus.
  const std::string_view sql =
      delete_originals ? "SELECT id, file_path, file_name FROM calls WHERE status='done' AND (file_path NOT LIKE "
                         "'%.opus' OR stream_path IS NULL OR stream_path='') ORDER BY id"
                       : "SELECT id, file_path, file_name FROM calls WHERE status='done' AND (stream_path IS NULL OR "
                         "stream_path='') ORDER BY id";
  return list<OpusCandidate>(store, sql, [](const Statement& s) -> Result<OpusCandidate> {
    auto id = int_at(s, 0);
    if (!id.ok()) return err(id.error());
    auto path = text_at(s, 1);
    if (!path.ok()) return err(path.error());
    auto name = text_at(s, 2);
    if (!name.ok()) return err(name.error());
    return OpusCandidate{*id, std::move(path).value(), std::move(name).value()};
  });
}

Result<bool> is_path_used_by_other_call(Store& store, std::int64_t id, std::string_view path) {
  // ?2 stands twice in the statement but is one parameter, so `id` and `path` are the only two
  // values to bind.
  auto found = list<bool>(
      store, "SELECT EXISTS(SELECT 1 FROM calls WHERE id<>?1 AND (file_path=?2 OR stream_path=?2))",
      [](const Statement& s) { return flag_at(s, 0); }, id, path);
  if (!found.ok()) return err(found.error());
  // SELECT EXISTS gives exactly one row, 0 or 1; the empty test keeps front() from being called on
  // an empty vector.
  return !found->empty() && found->front();
}

Result<std::vector<std::pair<std::int64_t, std::string>>> list_call_file_names(Store& store) {
  using Item = std::pair<std::int64_t, std::string>;
  // There is no ORDER BY, so callers must not rely on the order of the pairs.
  return list<Item>(store, "SELECT id, file_name FROM calls", [](const Statement& s) -> Result<Item> {
    auto id = int_at(s, 0);
    if (!id.ok()) return err(id.error());
    auto name = text_at(s, 1);
    if (!name.ok()) return err(name.error());
    return Item{*id, std::move(name).value()};
  });
}

namespace {

// Shared by the list and the single lookup, so both keep the same filter and the column order that
// relabel_candidate_at reads. It must end inside the WHERE clause, because the lookup appends "
// AND id=?1" by joining string literals.
#define QEDRIN_WITH_SPEAKERS                                                                \
  "SELECT id, transcript, speakers FROM calls WHERE speakers IS NOT NULL AND speakers<>'' " \
  "AND transcript IS NOT NULL AND transcript<>''"

Result<RelabelCandidate> relabel_candidate_at(const Statement& s) {
  auto id = int_at(s, 0);
  if (!id.ok()) return err(id.error());
  auto transcript = text_at(s, 1);
  if (!transcript.ok()) return err(transcript.error());
  auto speakers = text_at(s, 2);
  if (!speakers.ok()) return err(speakers.error());
  return RelabelCandidate{*id, std::move(transcript).value(), std::move(speakers).value()};
}

}  // namespace

Result<std::vector<RelabelCandidate>> list_calls_with_speakers(Store& store) {
  return list<RelabelCandidate>(store, QEDRIN_WITH_SPEAKERS, relabel_candidate_at);
}

Result<std::optional<RelabelCandidate>> call_speakers_and_transcript(Store& store, std::int64_t id) {
  // Goes through `read` instead of `list`, so once the database is open this lookup does not wait
  // for the writer's lock, unless the file is not a shared one.
  return store.read([&](Database& db) -> Result<std::optional<RelabelCandidate>> {
    auto stmt = db.prepare(QEDRIN_WITH_SPEAKERS " AND id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    // No row is a successful, empty answer; errors are returned separately above and below.
    if (!*row) return std::optional<RelabelCandidate>{};
    auto found = relabel_candidate_at(*stmt);
    if (!found.ok()) return err(found.error());
    return std::optional<RelabelCandidate>{std::move(found).value()};
  });
}

#undef QEDRIN_WITH_SPEAKERS

}  // namespace qedrin::store
