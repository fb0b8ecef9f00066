#pragma once
// Work that a call's facts leave for the office: the follow-up list (promises
// and to-dos not yet followed up) and per-to-do done marks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

struct PendingFollowup {
  std::int64_t id = 0;
  std::optional<std::string> called_at;
  std::optional<std::string> phone;
  std::optional<std::string> contact_name;
  std::optional<std::string> promised;
  std::vector<std::string> todos;
  std::optional<std::string> summary_line;
  bool operator==(const PendingFollowup&) const = default;
};
void to_json(Json& out, const PendingFollowup& f);

// Oldest call first, `limit` clamped to 1..500. A call whose stored facts are
// not readable JSON is left out rather than failing the list.
Result<std::vector<PendingFollowup>> pending_followups(store::Store& db, std::int64_t limit);
Status set_followed_up(store::Store& db, std::int64_t call_id, bool done);
// Marks (or unmarks) the trimmed to-do text of the call as done.
Status set_todo_done(store::Store& db, std::int64_t call_id, std::string_view todo, bool done);
Status set_todo_done(store::Database& conn, std::int64_t call_id, std::string_view todo, bool done);
Result<std::vector<std::string>> call_todos_done(store::Store& db, std::int64_t call_id);

}  // namespace qedrin::customers
