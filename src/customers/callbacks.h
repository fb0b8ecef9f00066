#pragma once
// Reminders to call a customer back, and the phone's "done" marks.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

struct Callback {
  std::int64_t id = 0;
  std::optional<std::string> phone;
  std::optional<std::string> contact_name;
  std::optional<std::int64_t> call_id;
  std::string remind_at;
  std::optional<std::string> note;
  bool done = false;
  std::optional<std::int64_t> created_by_agent_id;
  bool operator==(const Callback&) const = default;
};
void to_json(Json& out, const Callback& c);

// `remind_at` is stored as sent (the page sends an ISO-8601 UTC instant).
Result<std::int64_t> create_callback(store::Store& db, const std::optional<std::string>& phone,
                                     const std::optional<std::string>& contact_name,
                                     std::optional<std::int64_t> call_id, std::string_view remind_at,
                                     const std::optional<std::string>& note,
                                     std::optional<std::int64_t> created_by_agent_id);
// Open ones by reminder time, or all of them newest booking first.
Result<std::vector<Callback>> list_callbacks(store::Store& db, bool upcoming_only);
Status complete_callback(store::Store& db, std::int64_t id);
Status delete_callback(store::Store& db, std::int64_t id);

// The phone's POST /done: kind "callback" (by id) or "todo" (a to-do text of
// the call's facts). true when something changed.
Result<bool> mark_phone_item_done(store::Store& db, std::string_view kind, std::int64_t id, std::int64_t call_id,
                                  std::string_view text);

// Callbacks not done, earliest reminder first, for the phone's due lists;
// columns: id, call id (0 for none), phone, contact name, note, reminder time
// (texts, "" for none). Of the numbers (`phone_variants`), five at most:
Result<store::Statement> open_callbacks_of(store::Database& db, const std::vector<std::string>& phones);
// Of every number, `limit` at most:
Result<store::Statement> open_callbacks(store::Database& db, std::int64_t limit);

}  // namespace qedrin::customers
