#include "store/metrics_overview.h"

#include <algorithm>

#include "analysis/filler.h"
#include "analysis/metrics.h"
#include "store/analyses.h"
#include "store/derived.h"
#include "store/row.h"
#include "store/sql.h"
#include "store/stats.h"

namespace qedrin::store {

void to_json(Json& j, const MetricsOverview& m) {
  j = Json::object();
  j["calls_total"] = m.calls_total;
  j["calls_counted"] = m.calls_counted;
  j["avg_top_talk_ratio"] = m.avg_top_talk_ratio;
  j["avg_silence_ratio"] = m.avg_silence_ratio;
  j["avg_longest_monologue_sec"] = m.avg_longest_monologue_sec;
  j["max_longest_monologue_sec"] = m.max_longest_monologue_sec;
  j["avg_interruptions"] = m.avg_interruptions;
  j["avg_turns"] = m.avg_turns;
  Json hours = Json::array();
  for (const HourCount& h : m.by_hour) hours.push_back(Json{{"hour", h.hour}, {"count", h.count}});
  j["by_hour"] = std::move(hours);
  Json bands = Json::array();
  for (const DurationBucket& b : m.by_duration) bands.push_back(Json{{"label", b.label}, {"count", b.count}});
  j["by_duration"] = std::move(bands);
  j["repeat_caller_ratio"] = m.repeat_caller_ratio;
  j["filler_ratio"] = or_null(m.filler_ratio);
  Json top = Json::array();
  for (const auto& [word, count] : m.filler_top) top.push_back(Json::array({word, count}));
  j["filler_top"] = std::move(top);
}

namespace {

constexpr const char* kNumberedCall = "phone IS NOT NULL AND phone <> ''";

// The calls of the last `days` days (all when below 1) that meet `condition`.
std::string period_condition(std::int64_t days, std::string_view condition) {
  std::string clause;
  // called_at is local wall-clock time written "YYYY-MM-DDTHH:MM:SS+09:00",
  // so the bound is local time in the same form: a plain text comparison
  // then orders both alike.
  if (days >= 1)
    clause = "called_at >= strftime('%Y-%m-%dT%H:%M:%S', 'now', 'localtime', '-" + std::to_string(days) + " days')";
  if (!condition.empty()) clause += (clause.empty() ? "" : " AND ") + std::string(condition);
  return clause;
}

}  // namespace

std::string period_where(std::int64_t days, std::string_view condition) {
  std::string clause = period_condition(days, condition);
  return clause.empty() ? clause : " WHERE " + clause;
}

std::string repeat_callers_statement(std::int64_t days, bool over_calls) {
  std::string from;
  if (days < 1) {
    // Over the whole archive the planner groups along the phone index.
    from = "calls" + period_where(days, kNumberedCall);
  } else if (over_calls) {
    // Left to itself the planner walks the phone index for the GROUP BY and
    // reads every row of the archive to test its date; the called_at index
    // reads only the period's rows.
    from = "calls INDEXED BY idx_calls_called_at" + period_where(days, kNumberedCall);
  } else {
    // The period index holds the number: no call's row is read (through the
    // called_at index each of them was, a page each for 2,800 calls).
    from = "(" + period_halves("phone", period_condition(days, kNumberedCall)) + ")";
  }
  return "SELECT COALESCE(SUM(c), 0) FROM (SELECT COUNT(*) AS c FROM " + from + " GROUP BY phone HAVING COUNT(*) > 1)";
}

void merge_filler_top(std::vector<std::pair<std::string, std::uint64_t>>& running,
                      const std::vector<std::pair<std::string, std::uint64_t>>& call_top) {
  for (const auto& entry : call_top) {
    const auto& [word, count] = entry;
    // clang 14 cannot capture a structured binding, so compare through entry.
    auto it = std::find_if(running.begin(), running.end(), [&](const auto& p) { return p.first == entry.first; });
    if (it != running.end())
      it->second += count;
    else
      running.emplace_back(word, count);
  }
}

std::vector<std::pair<std::string, std::uint64_t>> top_fillers(
    std::vector<std::pair<std::string, std::uint64_t>> running) {
  std::stable_sort(running.begin(), running.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  if (running.size() > analysis::kFillerTopCount) running.resize(analysis::kFillerTopCount);
  return running;
}

namespace {

// The sums over the calls depend on the order they are read in, so the
// statements that read the calls' texts keep one order: by id over the whole
// archive, by called_at and id within a period (another index on called_at
// would order ties otherwise).
const char* by_period(std::int64_t days) { return days >= 1 ? "calls INDEXED BY idx_calls_called_at" : "calls"; }

void set_averages(MetricsOverview& m, double top, double silence, double monologue, double interruptions,
                  double turns) {
  const double n = m.calls_counted > 0 ? static_cast<double>(m.calls_counted) : 1.0;
  m.avg_top_talk_ratio = top / n;
  m.avg_silence_ratio = silence / n;
  m.avg_longest_monologue_sec = monologue / n;
  m.avg_interruptions = interruptions / n;
  m.avg_turns = turns / n;
}

Status add_speaking_metrics(Database& db, std::int64_t days, MetricsOverview& m) {
  auto stmt = db.prepare(std::string("SELECT speakers, duration_sec FROM ") + by_period(days) +
                         period_where(days, "speakers IS NOT NULL AND speakers <> ''"));
  if (!stmt.ok()) return err(stmt.error());
  double top = 0, silence = 0, monologue = 0, interruptions = 0, turns = 0;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) break;
    auto speakers = document_at(*stmt, 0);
    if (!speakers.ok()) return err(speakers.error());
    auto duration = int_at(*stmt, 1);
    if (!duration.ok()) return err(duration.error());
    if (!*speakers) continue;  // a value that is not text is no readable document
    auto metrics = metrics_from_stored(**speakers, *duration);
    if (!metrics) continue;
    ++m.calls_counted;
    top += metrics->speakers.empty() ? 0.0 : metrics->speakers.front().ratio;
    silence += metrics->silence_ratio;
    monologue += metrics->longest_monologue_sec;
    interruptions += static_cast<double>(metrics->interruptions);
    turns += static_cast<double>(metrics->turns);
    m.max_longest_monologue_sec = std::max(m.max_longest_monologue_sec, metrics->longest_monologue_sec);
  }
  set_averages(m, top, silence, monologue, interruptions, turns);
  return ok_status();
}

// Rows of the lenient statements: an unreadable row is skipped and a failing
// step ends the rows with what was read.
template <typename Read>
Status each_lenient_row(Database& db, const std::string& sql, Read&& read) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  while (true) {
    auto row = stmt->step();
    if (!row.ok() || !*row) return ok_status();
    read(*stmt);
  }
}

Status add_by_hour(Database& db, std::int64_t days, MetricsOverview& m) {
  return each_lenient_row(db,
                          "SELECT CAST(substr(called_at, 12, 2) AS INTEGER) AS h, COUNT(*) FROM calls" +
                              period_where(days, "called_at IS NOT NULL AND length(called_at) >= 13") +
                              " GROUP BY h ORDER BY h",
                          [&](const Statement& s) {
                            auto hour = int_at(s, 0);
                            auto count = int_at(s, 1);
                            if (!hour.ok() || !count.ok() || *hour < 0) return;
                            m.by_hour.push_back({static_cast<std::uint64_t>(*hour), *count});
                          });
}

// `over_calls`: the statements over the calls themselves; otherwise over both
// halves of the period index.
Status add_by_duration(Database& db, std::int64_t days, MetricsOverview& m, bool over_calls) {
  const std::string from = over_calls ? "calls" + period_where(days, "")
                                      : "(" + period_halves("duration_sec", period_condition(days, "")) + ")";
  return each_lenient_row(db,
                          "SELECT CASE WHEN duration_sec < 30 THEN '30초 미만'"
                          " WHEN duration_sec < 60 THEN '30초~1분'"
                          " WHEN duration_sec < 180 THEN '1~3분'"
                          " WHEN duration_sec < 600 THEN '3~10분'"
                          " ELSE '10분 이상' END AS b, COUNT(*), MIN(duration_sec) FROM " +
                              from + " GROUP BY b ORDER BY MIN(duration_sec)",
                          [&](const Statement& s) {
                            auto label = text_at(s, 0);
                            auto count = int_at(s, 1);
                            if (!label.ok() || !count.ok()) return;
                            m.by_duration.push_back({*label, *count});
                          });
}

Status add_repeat_callers(Database& db, std::int64_t days, MetricsOverview& m, bool over_calls) {
  auto numbered = count_of(
      db, over_calls ? "SELECT COUNT(*) FROM calls" + period_where(days, kNumberedCall)
                     : "SELECT COUNT(*) FROM (" + period_halves("1", period_condition(days, kNumberedCall)) + ")");
  if (!numbered.ok()) return err(numbered.error());
  auto repeated = count_of(db, repeat_callers_statement(days, over_calls));
  if (!repeated.ok()) return err(repeated.error());
  m.repeat_caller_ratio = *numbered > 0 ? static_cast<double>(*repeated) / static_cast<double>(*numbered) : 0.0;
  return ok_status();
}

Status add_fillers(Database& db, std::int64_t days, MetricsOverview& m) {
  std::uint64_t words = 0, fillers = 0;
  std::vector<std::pair<std::string, std::uint64_t>> running;
  QEDRIN_TRY_STATUS(each_lenient_row(db,
                                     std::string("SELECT transcript FROM ") + by_period(days) +
                                         period_where(days, "transcript IS NOT NULL AND transcript <> ''"),
                                     [&](const Statement& s) {
                                       auto text = text_at(s, 0);
                                       if (!text.ok()) return;
                                       const analysis::FillerStats stats = analysis::count_fillers(*text);
                                       words += stats.words;
                                       fillers += stats.fillers;
                                       merge_filler_top(running, stats.top);
                                     }));
  m.filler_top = top_fillers(std::move(running));
  if (words > 0) m.filler_ratio = static_cast<double>(fillers) / static_cast<double>(words);
  return ok_status();
}

// Speaking metrics and fillers from each call's stored contribution, in the
// order the statements over the calls read them: by id over the whole
// archive, by called_at and id within a period (the metrics' own index of
// their calls' dates).
Status add_derived(Database& db, std::int64_t days, MetricsOverview& m) {
  const std::string sql =
      days >= 1 ? "SELECT speaking, top_ratio, silence_ratio, monologue_sec, interruptions, turns,"
                  " fillers_read, words, fillers, filler_top FROM call_metrics INDEXED BY idx_call_metrics_period" +
                      period_where(days, "") + " ORDER BY called_at, call_id"
                : "SELECT speaking, top_ratio, silence_ratio, monologue_sec, interruptions, turns,"
                  " fillers_read, words, fillers, filler_top FROM call_metrics ORDER BY call_id";
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  sqlite3_stmt* h = stmt->handle();
  double top = 0, silence = 0, monologue = 0, interruptions = 0, turns = 0;
  std::uint64_t words = 0, fillers = 0;
  std::vector<std::pair<std::string, std::uint64_t>> running;
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) break;
    if (sqlite3_column_int64(h, 0) != 0) {
      ++m.calls_counted;
      top += sqlite3_column_double(h, 1);
      silence += sqlite3_column_double(h, 2);
      const double longest = sqlite3_column_double(h, 3);
      monologue += longest;
      interruptions += static_cast<double>(sqlite3_column_int64(h, 4));
      turns += static_cast<double>(sqlite3_column_int64(h, 5));
      m.max_longest_monologue_sec = std::max(m.max_longest_monologue_sec, longest);
    }
    if (sqlite3_column_int64(h, 6) != 0) {
      words += static_cast<std::uint64_t>(sqlite3_column_int64(h, 7));
      fillers += static_cast<std::uint64_t>(sqlite3_column_int64(h, 8));
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(h, 9));
      if (text != nullptr)
        merge_filler_top(running, decode_filler_top(std::string_view(text, sqlite3_column_bytes(h, 9))));
    }
  }
  set_averages(m, top, silence, monologue, interruptions, turns);
  m.filler_top = top_fillers(std::move(running));
  if (words > 0) m.filler_ratio = static_cast<double>(fillers) / static_cast<double>(words);
  return ok_status();
}

Result<MetricsOverview> overview(Database& db, std::int64_t days, bool from_derived) {
  MetricsOverview m;
  auto total = count_of(db, "SELECT COUNT(*) FROM calls" + period_where(days, ""));
  if (!total.ok()) return err(total.error());
  m.calls_total = *total;
  if (from_derived) {
    QEDRIN_TRY_STATUS(add_derived(db, days, m));
  } else {
    QEDRIN_TRY_STATUS(add_speaking_metrics(db, days, m));
  }
  QEDRIN_TRY_STATUS(add_by_hour(db, days, m));
  QEDRIN_TRY_STATUS(add_by_duration(db, days, m, !from_derived));
  QEDRIN_TRY_STATUS(add_repeat_callers(db, days, m, !from_derived));
  if (!from_derived) QEDRIN_TRY_STATUS(add_fillers(db, days, m));
  return m;
}

}  // namespace

Result<MetricsOverview> metrics_overview_scan(Database& db, std::int64_t days) { return overview(db, days, false); }

Result<MetricsOverview> metrics_overview(Store& store, std::int64_t days) {
  // Only a help: while the archive cannot be written (another program's
  // lock, a full disk) the calls changed since are read themselves below.
  (void)store.with([](Database& db) { return refresh_call_metrics(db); });
  return store.read([&](Database& db) -> Result<MetricsOverview> {
    // A call changed since the refresh has no stored metrics yet in this
    // snapshot; then the calls themselves are read, as before.
    auto stale = count_of(db, "SELECT COUNT(*) FROM call_metrics_stale");
    if (!stale.ok()) return err(stale.error());
    return overview(db, days, *stale == 0);
  });
}

}  // namespace qedrin::store
