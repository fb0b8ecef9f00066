#include "phonelink/due.h"

#include <algorithm>
#include <iterator>

#include "store/caller_history.h"

namespace qedrin::phonelink {

Result<std::vector<DueItem>> list_due_items(store::Store& db, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 200);
  return db.with([&](store::Database& conn) -> Result<std::vector<DueItem>> {
    auto callbacks = conn.prepare(
        "SELECT id, COALESCE(call_id,0), COALESCE(phone,''), COALESCE(contact_name,''), COALESCE(note,''), "
        "COALESCE(remind_at,'')\n"
        "                   FROM callbacks WHERE done=0 ORDER BY remind_at ASC LIMIT ?1");
    if (!callbacks.ok()) return err(callbacks.error());
    QEDRIN_TRY_STATUS(callbacks->bind(1, limit));
    std::vector<DueItem> items = collect_due_callbacks(*callbacks);
    auto todos = store::open_todos_of_recent_calls(conn, limit);
    if (!todos.ok()) return err(todos.error());
    std::vector<DueItem> open_todos = collect_due_todos(*todos);
    items.insert(items.end(), std::make_move_iterator(open_todos.begin()), std::make_move_iterator(open_todos.end()));
    return items;
  });
}

}  // namespace qedrin::phonelink
