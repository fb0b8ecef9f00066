#pragma once
// What the feature folders read and change on the calls table, each on the
// connection the caller holds: the calls' SQL stays in the store.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

// The call's memo ("" when it has none); nothing when no call has the id.
Result<std::optional<std::string>> call_memo(Database& db, std::int64_t call_id);
Status set_call_memo(Database& db, std::int64_t call_id, std::string_view memo);

// The agent who handled the call, or none.
Status set_call_agent(Database& db, std::int64_t call_id, std::optional<std::int64_t> agent_id);
struct AgentCallCounts {
  std::int64_t total = 0, done = 0, error = 0, pending = 0;
};
Result<AgentCallCounts> agent_call_counts(Database& db, std::int64_t agent_id);

// Contact names of calls that have no number yet, and giving such calls of
// one name a number: the number of calls changed.
Result<std::vector<std::string>> contact_names_without_phone(Database& db);
Result<std::int64_t> give_phone_to_named_calls(Database& db, std::string_view contact_name, std::string_view phone);

// Marks the call followed up now (local time), or not.
Status set_call_followed_up(Database& db, std::int64_t call_id, bool done);
// A call that still waits for its follow-up, oldest first: facts are JSON
// text with a promise or to-dos.
struct FollowupRow {
  std::int64_t id = 0;
  std::optional<std::string> called_at, phone, contact_name;
  std::string facts;
  std::optional<std::string> summary_line;
};
Result<std::vector<FollowupRow>> followup_rows(Database& db, std::int64_t limit);
// True when the call's facts list the to-do (compared trimmed).
Result<bool> call_has_todo(Database& db, std::int64_t call_id, std::string_view todo);
// The call's to-do texts marked done, and marking one (or unmarking it).
Result<std::vector<std::string>> todos_marked_done(Database& db, std::int64_t call_id);
Status mark_todo_done(Database& db, std::int64_t call_id, std::string_view todo, bool done);

// A filed call's recording moved to `file_path`.
Status set_call_file_path(Database& db, std::int64_t call_id, std::string_view file_path);
// True when a call's recording or its Opus copy is the file.
Result<bool> call_uses_file(Database& db, std::string_view path);

}  // namespace qedrin::store
