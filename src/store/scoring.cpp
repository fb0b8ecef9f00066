/*
 * Human verdicts are kept as one score_human row per call and checklist item, beside the machine's
 * card in calls.score. set_human_verdict checks its input and writes or deletes such a row; the
 * other functions read them back, as a work list, as progress counts or paired with the machine's
 * verdicts. An item without a row is unrated, so the number of rows of a call tells how far its
 * rating has come.
 */
#include "store/scoring.h"

#include <algorithm>
#include <map>
#include <set>

#include "store/analyses.h"
#include "store/calls.h"
#include "store/row.h"
#include "store/sql.h"
#include "store/stats.h"

namespace qedrin::store {
namespace {

// The work list and the progress count share this bound, so they agree on what is done: a call
// with 5 verdicts is still offered, one with 6 is not. It has to follow the number of checklist
// items, since each item gives at most one row.
constexpr std::int64_t kFullyRated = 6;
constexpr std::int64_t kMaxScoringLimit = 200;

// The table itself puts no limit on codes, so this exact, case-sensitive match is what keeps other
// codes out on writing.
bool is_checklist_code(std::string_view code) {
  return std::any_of(analysis::CHECKLIST.begin(), analysis::CHECKLIST.end(),
                     [&](const analysis::ChecklistItem& item) { return item.code == code; });
}

// A call without verdicts, or an id that does not exist, gives an empty list and no error. The
// query sets no order, so callers should not rely on one.
Result<std::vector<VerdictRow>> verdicts_of(Database& db, std::int64_t call_id) {
  auto stmt = db.prepare("SELECT code, verdict FROM score_human WHERE call_id = ?1");
  if (!stmt.ok()) return err(stmt.error());
  QEDRIN_TRY_STATUS(stmt->bind(1, call_id));
  return collect_rows<VerdictRow>(*stmt, [](const Statement& s) -> Result<VerdictRow> {
    auto code = text_at(s, 0);
    if (!code.ok()) return err(code.error());
    auto verdict = text_at(s, 1);
    if (!verdict.ok()) return err(verdict.error());
    return VerdictRow{*code, *verdict};
  });
}

// The stored card of a row; nothing for a value that is no readable card.
Result<std::optional<analysis::ScoreCard>> card_at(const Statement& s, int column) {
  auto text = document_at(s, column);
  if (!text.ok()) return err(text.error());
  if (!*text) return std::optional<analysis::ScoreCard>{};
  auto card = analysis::read_score_card(**text);
  // Only a failed read of the column is an error. A card that does not parse comes back empty, so
  // one bad card cannot fail a whole list.
  if (!card.ok()) return std::optional<analysis::ScoreCard>{};
  return std::optional<analysis::ScoreCard>{std::move(card).value()};
}

}  // namespace

void to_json(Json& j, const ScoringItem& item) {
  j = Json::object();
  j["id"] = item.id;
  j["called_at"] = or_null(item.called_at);
  j["contact_name"] = or_null(item.contact_name);
  j["phone"] = or_null(item.phone);
  j["transcript"] = or_null(item.transcript);
  j["machine"] = item.machine;
  Json human = Json::array();
  // Each verdict goes out as a two-element array, not as an object with named keys.
  for (const auto& [code, verdict] : item.human) human.push_back(Json::array({code, verdict}));
  j["human"] = std::move(human);
}

void to_json(Json& j, const ScoringProgress& p) {
  j = Json::object();
  j["scored_calls"] = p.scored_calls;
  j["fully_scored"] = p.fully_scored;
  j["scorable"] = p.scorable;
}

Status set_human_verdict(Store& store, std::int64_t call_id, std::string_view code, std::string_view verdict) {
  // Both words are checked before the store is touched. The comparison is exact, so "did" is
  // refused.
  if (!is_checklist_code(code)) return err(std::string(kUnknownItem) + std::string(code));
  if (verdict != "Did" && verdict != "DidNot" && verdict != "Unknown")
    return err(std::string(kUnknownVerdict) + std::string(verdict));
  return store.with([&](Database& db) -> Status {
    // Clearing removes the row instead of storing "Unknown", so the row counts stay true: a call
    // with 6 verdicts drops to 5 and is offered again.
    if (verdict == "Unknown")
      return run_write(db, "DELETE FROM score_human WHERE call_id=?1 AND code=?2", call_id, code);
    // The conflict target is the table's primary key, so a second rating replaces the first. The
    // time is set by hand because the column's default applies only to an insert.
    return run_write(db,
                     "INSERT INTO score_human (call_id, code, verdict) VALUES (?1, ?2, ?3)"
                     " ON CONFLICT(call_id, code) DO UPDATE SET verdict=excluded.verdict,"
                     " at=datetime('now','localtime')",
                     call_id, code, verdict);
  });
}

Result<std::vector<VerdictRow>> call_human_score(Store& store, std::int64_t call_id) {
  return store.with([&](Database& db) { return verdicts_of(db, call_id); });
}

Result<std::vector<ScoringItem>> calls_for_scoring(Store& store, std::int64_t limit, bool include_done) {
  std::string sql =
      "SELECT c.id, c.called_at, c.contact_name, c.phone, c.transcript, c.score,"
      " (SELECT COUNT(*) FROM score_human h WHERE h.call_id = c.id) AS n"
      " FROM calls c WHERE c.score IS NOT NULL AND c.score <> ''";
  // ?2 is in the text only under this condition, and the bind below must use the same one: binding
  // a parameter that the statement lacks is an error.
  if (!include_done) sql += " AND (SELECT COUNT(*) FROM score_human h WHERE h.call_id = c.id) < ?2";
  // n serves only this order and is not read from the row. The id breaks ties between equal times,
  // so the LIMIT cuts at the same place each time.
  sql += " ORDER BY n ASC, c.called_at DESC NULLS LAST, c.id DESC LIMIT ?1";
  // A limit of 0 or -5 becomes 1, and 500 becomes 200. Without the lower bound, SQLite would take
  // a negative LIMIT as no limit.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxScoringLimit);
  return store.with([&](Database& db) -> Result<std::vector<ScoringItem>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, clamped));
    if (!include_done) QEDRIN_TRY_STATUS(stmt->bind(2, kFullyRated));
    // A row whose card does not read becomes an empty optional and is dropped below. The LIMIT has
    // counted it by then, so the answer can be shorter than the limit.
    auto rows =
        collect_rows<std::optional<ScoringItem>>(*stmt, [](const Statement& s) -> Result<std::optional<ScoringItem>> {
          ScoringItem item;
          auto id = int_at(s, 0);
          if (!id.ok()) return err(id.error());
          item.id = *id;
          // The order must match columns 1 to 4 of the SELECT; i + 1 steps over the id in column
          // 0.
          std::optional<std::string>* texts[] = {&item.called_at, &item.contact_name, &item.phone, &item.transcript};
          for (int i = 0; i < 4; ++i) {
            auto v = opt_text_at(s, i + 1);
            if (!v.ok()) return err(v.error());
            *texts[i] = std::move(v).value();
          }
          auto card = card_at(s, 5);
          if (!card.ok()) return err(card.error());
          if (!*card) return std::optional<ScoringItem>{};  // not offered
          item.machine = std::move(**card);
          return std::optional<ScoringItem>{std::move(item)};
        });
    if (!rows.ok()) return err(rows.error());
    std::vector<ScoringItem> out;
    for (auto& row : *rows) {
      if (!row) continue;
      // One more query per call, at most 200 in all, run once the main statement's rows have been
      // collected.
      auto human = verdicts_of(db, row->id);
      if (!human.ok()) return err(human.error());
      row->human = std::move(human).value();
      out.push_back(std::move(*row));
    }
    return out;
  });
}

Result<ScoringProgress> scoring_progress(Store& store) {
  return store.read([](Database& db) -> Result<ScoringProgress> {
    ScoringProgress p;
    // SUM over no rows is NULL, which COALESCE turns into 0.
    auto scorable = count_of(db, "SELECT COALESCE(SUM(scored), 0) FROM call_counts");
    if (!scorable.ok()) return err(scorable.error());
    auto scored = count_of(db, "SELECT COUNT(DISTINCT call_id) FROM score_human");
    if (!scored.ok()) return err(scored.error());
    // The primary key allows one row per item, so COUNT(*) is the number of items rated. Calls
    // with 6, 6 and 3 verdicts give 3 scored and 2 fully scored.
    auto fully =
        count_of(db, "SELECT COUNT(*) FROM (SELECT call_id FROM score_human GROUP BY call_id HAVING COUNT(*) >= ?1)",
                 kFullyRated);
    if (!fully.ok()) return err(fully.error());
    p.scorable = *scorable;
    p.scored_calls = *scored;
    p.fully_scored = *fully;
    return p;
  });
}

Result<analysis::AgreementReport> score_agreement(Store& store) {
  return store.read([](Database& db) -> Result<analysis::AgreementReport> {
    // The join gives one row per verdict, and leaves out verdicts whose call is gone or has no
    // card.
    auto stmt = db.prepare(
        "SELECT c.id, c.score, h.code, h.verdict FROM score_human h JOIN calls c ON c.id = h.call_id"
        " WHERE c.score IS NOT NULL AND c.score <> ''");
    if (!stmt.ok()) return err(stmt.error());
    // A set, because a call with four verdicts comes up four times and must count once.
    std::set<std::int64_t> calls;
    // Keeps each card that reads, so it is parsed once and not again for every verdict of its
    // call.
    std::map<std::int64_t, analysis::ScoreCard> cards;
    std::vector<analysis::VerdictPair> pairs;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) break;
      auto id = int_at(*stmt, 0);
      if (!id.ok()) return err(id.error());
      calls.insert(*id);
      auto code = text_at(*stmt, 2);
      if (!code.ok()) return err(code.error());
      auto verdict = text_at(*stmt, 3);
      if (!verdict.ok()) return err(verdict.error());
      auto known = cards.find(*id);
      if (known == cards.end()) {
        auto card = card_at(*stmt, 1);
        if (!card.ok()) return err(card.error());
        if (!*card) continue;  // unreadable card: this row only
        known = cards.emplace(*id, std::move(**card)).first;
      }
      pairs.push_back(
          {*code, analysis::machine_verdict_for(known->second, *code), analysis::human_verdict_from_text(*verdict)});
    }
    return analysis::compute_agreement(pairs, calls.size());
  });
}

}  // namespace qedrin::store
