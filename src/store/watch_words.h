#pragma once
// Watch words: the list in the keywords table and the recent calls that
// mention them.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/call_brief.h"
#include "store/search.h"
#include "store/store.h"

namespace qedrin::store {

struct KeywordHit : CallBrief {
  std::vector<std::string> words;  // in list order, never empty
};
nlohmann::ordered_json keyword_hit_json(const KeywordHit& hit);
inline void to_json(nlohmann::ordered_json& j, const KeywordHit& hit) { j = keyword_hit_json(hit); }

inline constexpr std::int64_t kAlertMaxLimit = 200;
// Watch words per alert statement: each adds an OR term, and SQLite refuses
// expression trees deeper than 1000.
inline constexpr std::size_t kAlertWordChunk = 200;

// Trimmed; a blank word or one already listed changes nothing.
Status add_keyword(Store& store, std::string_view word);
// The word exactly as given, not trimmed; a missing word is no failure.
Status remove_keyword(Store& store, std::string_view word);
// In byte order of the word text.
Result<std::vector<std::string>> list_keywords(Store& store);
// Calls of the last `days` local days (none or below: no day limit) whose
// transcript or summary holds a watch word with exact case; limit clamped 1..200.
Result<std::vector<KeywordHit>> keyword_alerts(Store& store, std::int64_t days, std::int64_t limit,
                                               Clock::time_point now = Clock::now());

}  // namespace qedrin::store
