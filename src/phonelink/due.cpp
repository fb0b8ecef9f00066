/*
 * Builds one list from two queries run inside a single db.with call: callback rows come first and
 * to-do rows are appended behind them. A query that fails to open ends the whole request with its
 * error, even when the other list was already collected.
 */
#include "phonelink/due.h"

#include <algorithm>
#include <iterator>

#include "customers/callbacks.h"
#include "store/caller_history.h"

namespace qedrin::phonelink {

Result<std::vector<DueItem>> list_due_items(store::Store& db, std::int64_t limit) {
  limit = std::clamp<std::int64_t>(limit, 1, 200);
  return db.with([&](store::Database& conn) -> Result<std::vector<DueItem>> {
    auto callbacks = customers::open_callbacks(conn, limit);
    if (!callbacks.ok()) return err(callbacks.error());
    std::vector<DueItem> items = collect_due_callbacks(*callbacks);
    auto todos = store::open_todos_of_recent_calls(conn, limit);
    if (!todos.ok()) return err(todos.error());
    std::vector<DueItem> open_todos = collect_due_todos(*todos);
    items.insert(items.end(), std::make_move_iterator(open_todos.begin()), std::make_move_iterator(open_todos.end()));
    return items;
  });
}

}  // namespace qedrin::phonelink
