#include "phonelink/due.h"

#include <algorithm>
#include <iterator>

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
    auto todos = conn.prepare(
        "SELECT c.id, COALESCE(c.phone,''), COALESCE(c.contact_name,''), COALESCE(c.called_at,''), TRIM(t.value)\n"
        "                   FROM calls c, json_each(CASE WHEN json_valid(c.facts) THEN c.facts ELSE '{}' END, "
        "'$.todos') t\n"
        "                  WHERE substr(COALESCE(c.called_at,''),1,10) >= date('now','localtime','-30 days')\n"
        "                    AND TRIM(t.value) <> ''\n"
        "                    AND NOT EXISTS (SELECT 1 FROM todo_done d WHERE d.call_id = c.id AND d.todo = "
        "TRIM(t.value))\n"
        "                  ORDER BY c.called_at DESC LIMIT ?1");
    if (!todos.ok()) return err(todos.error());
    QEDRIN_TRY_STATUS(todos->bind(1, limit));
    std::vector<DueItem> open_todos = collect_due_todos(*todos);
    items.insert(items.end(), std::make_move_iterator(open_todos.begin()), std::make_move_iterator(open_todos.end()));
    return items;
  });
}

}  // namespace qedrin::phonelink
