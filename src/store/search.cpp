#include "store/search.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/phone.h"
#include "core/time.h"
#include "core/utf8.h"

namespace qedrin::store {
namespace {

// Prepares, binds every text (by position) and reads leniently.
Result<std::vector<Call>> run_lenient(Database& db, const std::string& sql, const std::vector<std::string>& texts) {
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  for (std::size_t i = 0; i < texts.size(); ++i) QEDRIN_TRY_STATUS(stmt->bind(static_cast<int>(i + 1), texts[i]));
  return collect_call_rows_lenient(*stmt);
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

std::vector<Call> collect_call_rows_lenient(Statement& stmt) {
  std::vector<Call> out;
  while (true) {
    auto row = stmt.step();
    if (!row.ok() || !*row) return out;
    auto call = read_call_row(stmt);
    if (call.ok()) out.push_back(std::move(call).value());
  }
}

std::string like_contains_escaped(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

Result<std::vector<Call>> search_calls(Store& store, std::string_view query) {
  const std::string_view q = trim(query);
  return store.with([&](Database& db) -> Result<std::vector<Call>> {
    if (q.empty()) return run_lenient(db, "SELECT * FROM calls ORDER BY called_at DESC, id DESC LIMIT 300", {});
    if (all_digits(q)) {
      return run_lenient(db, "SELECT * FROM calls WHERE phone LIKE ?1 ORDER BY called_at DESC LIMIT 300",
                         {"%" + std::string(q) + "%"});
    }
    std::string phrase;
    std::vector<std::string> params;
    std::vector<std::string> conditions;
    for (const std::string& term : split_terms(q)) {
      if (char_count(term) >= 3) {
        if (!phrase.empty()) phrase += ' ';
        phrase += fts_string(term);
      } else {
        params.push_back(like_contains_escaped(term));
        const std::size_t n = params.size() + 1;  // ?1 is the full-text phrase
        conditions.push_back(fmt::format(
            "(c.transcript LIKE ?{0} ESCAPE '\\' OR c.summary LIKE ?{0} ESCAPE '\\' OR c.memo LIKE ?{0} ESCAPE '\\')",
            n));
      }
    }
    // The inner select orders the matching ids by the (covering) called_at
    // index; only the 300 answered rows are read whole.
    std::string where = phrase.empty() ? "?1 IS NULL" : "c.id IN (SELECT rowid FROM calls_fts WHERE calls_fts MATCH ?1)";
    for (const std::string& cond : conditions) where += " AND " + cond;
    const std::string sql = "SELECT * FROM calls WHERE id IN (SELECT c.id FROM calls c WHERE " + where +
                            " ORDER BY c.called_at DESC LIMIT 300) ORDER BY called_at DESC";
    auto stmt = db.prepare(sql);
    if (!stmt.ok()) return err(stmt.error());
    if (phrase.empty()) {
      QEDRIN_TRY_STATUS(stmt->bind(1, std::nullopt));
    } else {
      QEDRIN_TRY_STATUS(stmt->bind(1, phrase));
    }
    for (std::size_t i = 0; i < params.size(); ++i) QEDRIN_TRY_STATUS(stmt->bind(static_cast<int>(i + 2), params[i]));
    return collect_call_rows_lenient(*stmt);
  });
}

Result<std::vector<Call>> search_calls_advanced(Store& store, const AdvancedFilter& filter) {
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
  if (auto v = given(filter.date_from)) {
    conditions.push_back("substr(c.called_at, 1, 10) >= ?");
    params.push_back(*v);
  }
  if (auto v = given(filter.date_to)) {
    conditions.push_back("substr(c.called_at, 1, 10) <= ?");
    params.push_back(*v);
  }
  if (auto v = given(filter.category)) {
    conditions.push_back("c.category = ?");
    params.push_back(*v);
  }
  std::string sql = "SELECT c.* FROM calls c";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? " WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY c.called_at DESC, c.id DESC LIMIT 500";
  return store.with([&](Database& db) { return run_lenient(db, sql, params); });
}

Result<std::vector<Call>> list_by_phone(Store& store, std::string_view phone) {
  return store.with([&](Database& db) {
    return run_lenient(db, "SELECT * FROM calls WHERE phone=?1 ORDER BY called_at DESC, id DESC",
                       {std::string(phone)});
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
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(" + facts + ",'$.products') WHERE value LIKE ?)");
    texts.push_back("%" + p + "%");
  }
  if (spec.kind) {
    conditions.push_back("json_extract(" + facts + ",'$.kind') = ?");
    texts.push_back(*spec.kind);
  }
  if (spec.mood) {
    conditions.push_back("json_extract(" + facts + ",'$.mood') = ?");
    texts.push_back(*spec.mood);
  }
  if (spec.has_todos) conditions.push_back("json_array_length(json_extract(" + facts + ",'$.todos')) > 0");
  if (spec.min_won) {
    conditions.push_back("EXISTS (SELECT 1 FROM json_each(" + facts +
                         ",'$.amounts') WHERE json_extract(value,'$.won') >= ?)");
  }
  if (spec.phone) conditions.push_back(std::string(kPhoneStripped) + " LIKE ?");
  std::string sql = "SELECT c.* FROM calls c ";
  for (std::size_t i = 0; i < conditions.size(); ++i) sql += (i == 0 ? "WHERE " : " AND ") + conditions[i];
  sql += " ORDER BY c.called_at DESC, c.id DESC LIMIT ?";
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kSpecSearchMaxLimit);
  return store.with([&](Database& db) -> Result<std::vector<Call>> {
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
