#include "store/search.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"
#include "store/facts_sql.h"

namespace qedrin::store {
namespace {

// Prepares, binds every text (by position) and reads the readable rows.
Result<std::vector<Call>> run_reading(Database& db, const std::string& sql, const std::vector<std::string>& texts) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  for (std::size_t i = 0; i < texts.size(); ++i) QEDRIN_TRY_STATUS(stmt->bind(static_cast<int>(i + 1), texts[i]));
  return collect_readable_call_rows(*stmt);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_ascii_digit(c); });
}

// Splits at Unicode white space.
std::vector<std::string> split_terms(std::string_view text) {
  std::vector<std::string> terms;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    Utf8Step s = decode_utf8_at(text, pos);
    if (s.valid && is_unicode_space(s.cp)) {
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(pos, s.len));
    }
    pos += s.len;
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

// One FTS5 string: double quotes doubled, so the term is never query syntax.
std::string fts_string(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

constexpr std::string_view kPhoneStripped = "REPLACE(REPLACE(REPLACE(c.phone,'-',''),' ',''),'.','')";

}  // namespace

Result<std::vector<Call>> collect_readable_call_rows(Statement& stmt) {
  const CallColumns cols = call_columns(stmt);
  return collect_rows<Call>(
      stmt, [&](const Statement& s) { return read_call_row(s, cols); }, BadRow::skipped);
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string like_contains_escaped(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

namespace {

// The answer of a word search: the `limit` newest matching ids (one total
// order, so that every plan below gives the same rows), then those rows whole.
std::string newest_of(std::string_view where, std::size_t limit) {
  return "SELECT * FROM calls WHERE id IN (SELECT c.id FROM calls c WHERE " + std::string(where) +
         " ORDER BY c.called_at DESC, c.id DESC LIMIT " + std::to_string(limit) + ") ORDER BY called_at DESC, id DESC";
}

constexpr std::string_view kFtsIds = "(SELECT rowid FROM calls_fts WHERE calls_fts MATCH ?1)";

// Below this many full-text matches the matches are sorted directly.
constexpr std::int64_t kFewMatches = 1000;
constexpr int kSampleCalls = 64;

// The one integer of a statement with at most the phrase as its parameter.
Result<std::int64_t> single_int(Database& db, const std::string& sql, const std::string& phrase) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  if (sqlite3_bind_parameter_count(stmt->handle()) > 0) QEDRIN_TRY_STATUS(stmt->bind(1, phrase));
  auto row = stmt->step();
  if (!row.ok()) return err(row.error());
  if (!*row) return std::int64_t{0};
  return stmt->column_int64(0);
}

// Looking up a row in the full-text index costs about sixty times as much
// as reading one match from it; the choice weighs the two.
Result<WordPlan> choose_word_plan(Database& db, const std::string& phrase) {
  auto few = single_int(db,
                        "SELECT count(*) FROM (SELECT 1 FROM calls_fts WHERE calls_fts MATCH ?1 LIMIT " +
                            std::to_string(kFewMatches) + ")",
                        phrase);
  if (!few.ok()) return err(few.error());
  if (*few < kFewMatches) return WordPlan::kMatchesFirst;
  auto sample = single_int(db,
                           "SELECT count(*) FROM (SELECT id FROM calls ORDER BY called_at DESC, id DESC LIMIT " +
                               std::to_string(kSampleCalls) +
                               ") s WHERE EXISTS (SELECT 1 FROM calls_fts WHERE calls_fts MATCH ?1 AND rowid = s.id)",
                           phrase);
  if (!sample.ok()) return err(sample.error());
  auto calls = single_int(db, "SELECT COALESCE(MAX(id), 0) FROM calls", phrase);
  if (!calls.ok()) return err(calls.error());
  // Newest first costs about 60 * 300 / density lookups; the index walk
  // reads density * calls matches.
  const double hits = static_cast<double>(*sample);
  const double cost_newest = hits > 0 ? 60.0 * 300.0 * kSampleCalls / hits : 1e300;
  const double cost_walk = hits / kSampleCalls * static_cast<double>(*calls);
  return cost_newest < cost_walk ? WordPlan::kNewestFirst : WordPlan::kIndexWalk;
}

}  // namespace

Result<std::vector<Call>> search_calls(Store& store, std::string_view query, WordPlan plan,
                                       std::optional<std::size_t> first) {
  const std::string_view q = trim(query);
  const std::size_t limit = std::min<std::size_t>(first.value_or(kQuickSearchLimit), kQuickSearchLimit);
  // SQLite reads a pattern only up to a NUL: "x\0" would match every call.
  // No stored text holds one, so such a query matches none.
  if (holds_nul(q)) return std::vector<Call>{};
  return store.read([&](Database& db) -> Result<std::vector<Call>> {
    if (q.empty())
      return run_reading(db, "SELECT * FROM calls ORDER BY called_at DESC, id DESC LIMIT " + std::to_string(limit), {});
    if (all_digits(q)) {
      // The set of matching numbers comes from the phone index alone; the
      // newest of them from the called_at index, so no other row is read.
      return run_reading(db, newest_of("+c.id IN (SELECT id FROM calls WHERE phone LIKE ?1)", limit),
                         {"%" + std::string(q) + "%"});
    }
    const std::vector<std::string> terms = split_terms(q);
    std::string phrase;
    for (const std::string& term : terms) {
      if (char_count(term) < 3) continue;
      if (!phrase.empty()) phrase += ' ';
      phrase += fts_string(term);
    }
    std::vector<std::string> params;
    std::vector<std::string> conditions;
    for (const std::string& term : terms) {
      if (char_count(term) < 3) {
        params.push_back(like_contains_escaped(term));
        const std::size_t n = params.size() + (phrase.empty() ? 0 : 1);  // ?1 is the phrase when there is one
        conditions.push_back(fmt::format(
            "(c.transcript LIKE ?{0} ESCAPE '\\' OR c.summary LIKE ?{0} ESCAPE '\\' OR c.memo LIKE ?{0} ESCAPE '\\')",
            n));
      }
    }
    std::string where;
    if (!phrase.empty()) {
      // A probe that fails (a damaged index, say) leaves the plain plan, whose
      // own failure is then the answer.
      if (plan == WordPlan::kAuto) plan = choose_word_plan(db, phrase).value_or(WordPlan::kMatchesFirst);
      switch (plan) {
        case WordPlan::kMatchesFirst:  // few matches: read each and sort
          where = "c.id IN " + std::string(kFtsIds);
          break;
        case WordPlan::kIndexWalk:  // newest first by the index, kept when in the match set
          where = "+c.id IN " + std::string(kFtsIds);
          break;
        default:  // most calls match: newest first, each looked up until 300
          where = "EXISTS (SELECT 1 FROM calls_fts WHERE calls_fts MATCH ?1 AND rowid = c.id)";
          break;
      }
    }
    for (const std::string& cond : conditions) where += (where.empty() ? "" : " AND ") + cond;
    auto stmt = db.prepare(newest_of(where, limit));
    if (!stmt.ok()) return err(stmt.error());
    int index = 0;
    if (!phrase.empty()) QEDRIN_TRY_STATUS(stmt->bind(++index, phrase));
    for (const std::string& p : params) QEDRIN_TRY_STATUS(stmt->bind(++index, p));
    return collect_readable_call_rows(*stmt);
  });
}

Result<std::vector<Call>> search_calls_advanced(Store& store, const AdvancedFilter& filter) {
  // As in the quick search: a filter holding a NUL matches no call, where its
  // pattern would have stopped at the NUL and matched them all.
  for (const auto* v :
       {&filter.phone, &filter.name, &filter.content, &filter.date_from, &filter.date_to, &filter.category})
    if (*v && holds_nul(**v)) return std::vector<Call>{};
  std::vector<std::string> conditions;
  std::vector<std::string> params;
  auto given = [](const std::optional<std::string>& v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    std::string_view t = trim(*v);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  if (auto v = given(filter.phone)) {
    std::string digits = digits_only(*v);
    conditions.push_back(std::string(kPhoneStripped) + " LIKE ?");
    params.push_back("%" + (digits.empty() ? *v : digits) + "%");
  }
  if (auto v = given(filter.name)) {
    conditions.push_back("c.contact_name LIKE ?");
    params.push_back("%" + *v + "%");
  }
  if (auto v = given(filter.content)) {
    if (char_count(*v) <= 2) {
      conditions.push_back("(c.transcript LIKE ? OR c.summary LIKE ? OR c.memo LIKE ?)");
      params.insert(params.end(), 3, "%" + *v + "%");
    } else {
      std::string phrase = *v;
      std::replace(phrase.begin(), phrase.end(), '"', ' ');
      conditions.push_back("c.id IN (SELECT rowid FROM calls_fts WHERE calls_fts MATCH ?)");
      params.push_back("\"" + phrase + "\"");
    }
  }
  // Each day bound also gets a bound on called_at itself that it implies, so
  // that the called_at index reads only the period: the first ten characters
  // are at least the day only when the whole text is; they are at most a day
  // of up to ten characters only when the text is below that day with its
  // last byte raised.
  if (auto v = given(filter.date_from)) {
    conditions.push_back("substr(c.called_at, 1, 10) >= ?");
    params.push_back(*v);
    conditions.push_back("c.called_at >= ?");
    params.push_back(*v);
  }
  if (auto v = given(filter.date_to)) {
    conditions.push_back("substr(c.called_at, 1, 10) <= ?");
    params.push_back(*v);
    if (char_count(*v) <= 10 && static_cast<unsigned char>(v->back()) < 0xFF) {
      std::string above = *v;
      above.back() = static_cast<char>(above.back() + 1);
      conditions.push_back("c.called_at < ?");
      params.push_back(std::move(above));
    }
  }
  if (auto v = given(filter.category)) {
    conditions.push_back("c.category = ?");
    params.push_back(*v);
  }
  std::string sql = "SELECT c.* FROM calls c";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY c.called_at DESC, c.id DESC LIMIT 500";
  return store.read([&](Database& db) { return run_reading(db, sql, params); });
}

Result<std::vector<Call>> list_by_phone(Store& store, std::string_view phone) {
  return store.read([&](Database& db) {
    return run_reading(db, "SELECT * FROM calls WHERE phone=?1 ORDER BY called_at DESC, id DESC", {std::string(phone)});
  });
}

std::string sql_now_literal(Clock::time_point now) { return "'" + sqlite_now_utc(now) + "'"; }

std::optional<DayRange> period_range(std::string_view period, Clock::time_point now) {
  const std::string n = sql_now_literal(now);
  auto d = [&](std::string_view mods) { return fmt::format("date({},'localtime'{})", n, mods); };
  // '-6 days' then 'weekday 1' lands on this week's Monday on every weekday,
  // Mondays included ('weekday 1' alone keeps a Monday and moves other days on).
  const std::string monday_mods = ",'-6 days','weekday 1'";
  if (period == "오늘") return DayRange{d(""), d("")};
  if (period == "어제") return DayRange{d(",'-1 day'"), d(",'-1 day'")};
  if (period == "이번주") return DayRange{d(monday_mods), d("")};
  if (period == "지난주") return DayRange{d(monday_mods + ",'-7 days'"), d(monday_mods + ",'-1 day'")};
  if (period == "이번달") return DayRange{d(",'start of month'"), d("")};
  if (period == "지난달") return DayRange{d(",'start of month','-1 month'"), d(",'start of month','-1 day'")};
  if (period == "최근3개월") return DayRange{d(",'-3 months'"), d("")};
  return std::nullopt;
}

Result<std::vector<Call>> search_calls_by_spec(Store& store, const analysis::SearchSpec& spec, std::int64_t limit,
                                               Clock::time_point now) {
  std::vector<std::string> conditions;
  std::vector<std::string> texts;  // the text parameters, bound first in order
  const std::string facts(kValidFactsSql);
  if (auto range = period_range(spec.period, now)) {
    conditions.push_back("substr(c.called_at,1,10) >= " + range->first);
    conditions.push_back("substr(c.called_at,1,10) <= " + range->last);
  }
  for (const std::string& k : spec.keywords) {
    conditions.push_back("(c.transcript LIKE ? OR c.summary LIKE ? OR c.memo LIKE ?)");
    texts.insert(texts.end(), 3, "%" + k + "%");
  }
  for (const std::string& p : spec.products) {
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(" + facts +
                         "," QEDRIN_FACTS_PRODUCTS ") WHERE value LIKE ?)");
    texts.push_back("%" + p + "%");
  }
  if (spec.kind) {
    conditions.push_back("json_extract(" + facts + "," QEDRIN_FACTS_KIND ") = ?");
    texts.push_back(*spec.kind);
  }
  if (spec.mood) {
    conditions.push_back("json_extract(" + facts + "," QEDRIN_FACTS_MOOD ") = ?");
    texts.push_back(*spec.mood);
  }
  if (spec.has_todos) conditions.push_back("json_array_length(json_extract(" + facts + "," QEDRIN_FACTS_TODOS ")) > 0");
  if (spec.min_won) {
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(" + facts +
                         "," QEDRIN_FACTS_AMOUNTS ") WHERE json_extract(value,'$.won') >= ?)");
  }
  if (spec.phone) conditions.push_back(std::string(kPhoneStripped) + " LIKE ?");
  std::string sql = "SELECT c.* FROM calls c ";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY c.called_at DESC, c.id DESC LIMIT ?";
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kSpecSearchMaxLimit);
  return store.read([&](Database& db) -> Result<std::vector<Call>> {
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    int index = 0;
    for (const std::string& t : texts) QEDRIN_TRY_STATUS(stmt->bind(++index, t));
    if (spec.min_won) QEDRIN_TRY_STATUS(stmt->bind(++index, *spec.min_won));
    if (spec.phone) QEDRIN_TRY_STATUS(stmt->bind(++index, "%" + *spec.phone + "%"));
    QEDRIN_TRY_STATUS(stmt->bind(++index, clamped));
    return collect_call_rows(*stmt);
  });
}

}  // namespace qedrin::store
