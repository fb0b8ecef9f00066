#pragma once
// The office's open tasks for the phone's GET /todos: callbacks not done and
// the unticked to-dos of the last 30 days' calls.
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "phonelink/queries.h"
#include "store/store.h"

namespace qedrin::phonelink {

// Open callbacks (earliest reminder first), then open to-dos (newest call
// first); `limit` (clamped to 1..200) applies to each of the two lists.
Result<std::vector<DueItem>> list_due_items(store::Store& db, std::int64_t limit);

}  // namespace qedrin::phonelink
