#include "store/watch_words.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "core/utf8.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::store {
namespace {

// Which of many words occur in a text, in one pass over it: words are indexed
// by their first two bytes and only those are compared at a position. (Hangul
// shares a few lead bytes, so a search per word, or by first byte, is slow.)
class WordFinder {
 public:
  explicit WordFinder(const std::vector<std::string>& words)
      : words_(words), head_(kPairs, -1), next_(words.size(), -1) {
    for (std::size_t i = words.size(); i-- > 0;) {
      if (words[i].size() < 2) {
        short_.push_back(i);
        continue;
      }
      const auto key = pair_at(words[i].data());
      next_[i] = head_[key];
      head_[key] = static_cast<std::int32_t>(i);
    }
  }

  // found[i]: words[i] occurs in `text` as bytes.
  std::vector<bool> find(std::string_view text) const {
    std::vector<bool> found(words_.size(), false);
    for (std::size_t i : short_) found[i] = text.find(words_[i]) != std::string_view::npos;
    for (std::size_t at = 0; at + 1 < text.size(); ++at) {
      for (std::int32_t w = head_[pair_at(text.data() + at)]; w >= 0; w = next_[static_cast<std::size_t>(w)]) {
        const std::string& word = words_[static_cast<std::size_t>(w)];
        if (!found[static_cast<std::size_t>(w)] && text.compare(at, word.size(), word) == 0)
          found[static_cast<std::size_t>(w)] = true;
      }
    }
    return found;
  }

 private:
  static constexpr std::size_t kPairs = 1 << 16;
  static std::size_t pair_at(const char* p) {
    return static_cast<std::size_t>(static_cast<unsigned char>(p[0])) << 8 | static_cast<unsigned char>(p[1]);
  }
  const std::vector<std::string>& words_;
  std::vector<std::int32_t> head_;
  std::vector<std::int32_t> next_;
  std::vector<std::size_t> short_;
};

struct AlertRow {
  KeywordHit hit;
  std::string text;  // transcript, a blank, summary
};

// Newest first by called_at (NULL last, as SQLite's DESC puts it), then id.
bool newer(const AlertRow& a, const AlertRow& b) {
  if (a.hit.called_at != b.hit.called_at) {
    if (!a.hit.called_at) return false;
    if (!b.hit.called_at) return true;
    return *a.hit.called_at > *b.hit.called_at;
  }
  return a.hit.id > b.hit.id;
}

Result<AlertRow> read_alert_row(const Statement& s) {
  AlertRow r;
  auto brief = read_call_brief(s);
  if (!brief.ok()) return err(brief.error());
  static_cast<CallBrief&>(r.hit) = std::move(brief).value();
  auto transcript = opt_text_at(s, 5);
  auto summary = opt_text_at(s, 6);
  if (!transcript.ok()) return err(transcript.error());
  if (!summary.ok()) return err(summary.error());
  r.text = transcript->value_or("") + " " + summary->value_or("");
  return r;
}

// One statement over a chunk of the words; appends its readable rows.
// SQLite refuses a LIKE pattern over 50,000 bytes ("LIKE or GLOB pattern too
// complex"), and one such word failed the alerts of every other. The words
// are found with their exact case afterwards, so a plain substring test
// finds the same calls for it.
bool too_long_for_like(const std::string& word) { return word.size() + 2 > 50000; }

Status select_chunk(Database& db, const std::vector<std::string>& words, std::size_t from, std::size_t to,
                    const std::string& day_limit, std::int64_t limit, std::vector<AlertRow>& out) {
  std::string conds;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) conds += " OR ";
    conds += too_long_for_like(words[i]) ? "(instr(c.transcript, ?) > 0 OR instr(c.summary, ?) > 0)"
                                         : "(c.transcript LIKE ? OR c.summary LIKE ?)";
  }
  const std::string sql =
      "SELECT c.id, c.called_at, c.phone, c.contact_name, c.summary_line, c.transcript, c.summary FROM calls c "
      "WHERE (" +
      conds + ") " + day_limit + "ORDER BY c.called_at DESC, c.id DESC LIMIT ?";
  auto stmt = db.prepare(sql);
  if (!stmt.ok()) return err(stmt.error());
  int index = 0;
  for (std::size_t i = from; i < to; ++i) {
    const std::string pattern = too_long_for_like(words[i]) ? words[i] : "%" + words[i] + "%";
    QEDRIN_TRY_STATUS(stmt->bind(++index, pattern));
    QEDRIN_TRY_STATUS(stmt->bind(++index, pattern));
  }
  QEDRIN_TRY_STATUS(stmt->bind(++index, limit));
  while (true) {
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    if (!*row) return ok_status();
    auto r = read_alert_row(*stmt);
    if (r.ok()) out.push_back(std::move(r).value());
  }
}

}  // namespace

nlohmann::ordered_json keyword_hit_json(const KeywordHit& hit) {
  nlohmann::ordered_json j;
  write_call_brief(j, hit);
  j["words"] = hit.words;
  return j;
}

Status add_keyword(Store& store, std::string_view word) {
  const std::string_view w = trim(word);
  if (w.empty()) return ok_status();
  return store.with([&](Database& db) { return run_write(db, "INSERT OR IGNORE INTO keywords(word) VALUES (?1)", w); });
}

Status remove_keyword(Store& store, std::string_view word) {
  return store.with([&](Database& db) { return run_write(db, "DELETE FROM keywords WHERE word=?1", word); });
}

Result<std::vector<std::string>> list_keywords(Store& store) {
  return store.read([&](Database& db) -> Result<std::vector<std::string>> {
    auto stmt = db.prepare("SELECT word FROM keywords ORDER BY word");
    if (!stmt.ok()) return err(stmt.error());
    std::vector<std::string> words;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) return words;
      auto w = text_at(*stmt, 0);
      if (w.ok()) words.push_back(std::move(w).value());
    }
  });
}

Result<std::vector<KeywordHit>> keyword_alerts(Store& store, std::int64_t days, std::int64_t limit,
                                               Clock::time_point now) {
  auto words = list_keywords(store);
  if (!words.ok()) return err(words.error());
  if (words->empty()) return std::vector<KeywordHit>{};
  const std::string day_limit =
      days > 0 ? fmt::format("AND c.called_at >= date({},'localtime','-{} days') ", sql_now_literal(now), days) : "";
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kAlertMaxLimit);
  return store.read([&](Database& db) -> Result<std::vector<KeywordHit>> {
    std::vector<AlertRow> rows;
    for (std::size_t from = 0; from < words->size(); from += kAlertWordChunk) {
      const std::size_t to = std::min(words->size(), from + kAlertWordChunk);
      QEDRIN_TRY_STATUS(select_chunk(db, *words, from, to, day_limit, clamped, rows));
    }
    // Each chunk answered its own newest calls; the newest of their union are
    // the newest over all words. A call can come from several chunks.
    std::sort(rows.begin(), rows.end(), newer);
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const AlertRow& a, const AlertRow& b) { return a.hit.id == b.hit.id; }),
               rows.end());
    if (rows.size() > static_cast<std::size_t>(clamped)) rows.resize(static_cast<std::size_t>(clamped));
    const WordFinder finder(*words);
    std::vector<KeywordHit> hits;
    for (AlertRow& r : rows) {
      const std::vector<bool> found = finder.find(r.text);
      for (std::size_t i = 0; i < words->size(); ++i)
        if (found[i]) r.hit.words.push_back((*words)[i]);
      if (!r.hit.words.empty()) hits.push_back(std::move(r.hit));
    }
    return hits;
  });
}

}  // namespace qedrin::store
