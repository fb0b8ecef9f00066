#pragma once
// Memo and notes saves that keep what another writer (another window, the
// paired phone) added since the editor loaded the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

// base: the text the editor loaded; stored: the text now in the database;
// fresh: the text being saved. When nobody wrote meanwhile (stored == base)
// the answer is `fresh`; otherwise `fresh` followed, one LF each, by every
// non-blank stored line that neither base nor the result already holds
// (lines compared trimmed).
std::string three_way_merge(std::string_view base, std::string_view stored, std::string_view fresh);

// Both answer the text they stored. Without a base the text is stored as sent.
Result<std::string> update_memo_merged(store::Store& db, std::int64_t call_id, std::string_view memo,
                                       const std::optional<std::string>& base);
Result<std::string> save_customer_notes_merged(store::Store& db, std::int64_t customer_id, std::string_view notes,
                                               const std::optional<std::string>& base);
// Overwrites the memo without merging.
Status update_memo(store::Store& db, std::int64_t call_id, std::string_view memo);

}  // namespace qedrin::customers
