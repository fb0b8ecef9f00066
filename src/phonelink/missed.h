#pragma once
// Missed calls reported by the paired phone (POST /missed) and the page's
// missed-calls screen: list, tick off, delete.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

struct MissedCall {
  std::int64_t id = 0;
  std::string phone;
  std::string at;
  std::optional<std::string> note;
  std::optional<std::string> handled_at;
  std::optional<std::string> contact_name;
  bool operator==(const MissedCall&) const = default;
};
void to_json(Json& out, const MissedCall& m);

inline constexpr std::string_view kEmptyMissedNumber = "번호가 비어 있습니다";

// true: stored; false: the same number and time (as written) were there.
// A blank `at` takes the local time of storage.
Result<bool> record_missed_call(store::Store& db, std::string_view phone, std::string_view at, std::string_view note);
// Newest first, with the phonebook name of the number; limit clamped to 1..500.
Result<std::vector<MissedCall>> missed_calls(store::Store& db, bool only_open, std::int64_t limit);
// done: handled now (local time); not done: open again. An unknown id is no failure.
Status set_missed_handled(store::Store& db, std::int64_t id, bool done);
Status delete_missed(store::Store& db, std::int64_t id);

}  // namespace qedrin::phonelink
