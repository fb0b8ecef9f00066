#pragma once
// The people who take the calls: a name and an active flag, no login.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "store/store.h"

namespace qedrin::customers {

struct Agent {
  std::int64_t id = 0;
  std::string name;
  bool is_active = true;
  bool operator==(const Agent&) const = default;
};
void to_json(Json& out, const Agent& a);

struct AgentStats {
  std::int64_t total = 0;
  std::int64_t done = 0;
  std::int64_t error = 0;
  std::int64_t pending = 0;
  bool operator==(const AgentStats&) const = default;
};
void to_json(Json& out, const AgentStats& s);

// Active agents first, then by name.
Result<std::vector<Agent>> list_agents(store::Store& db);
Result<std::int64_t> add_agent(store::Store& db, std::string_view name);
Status set_agent_active(store::Store& db, std::int64_t id, bool active);
// No agent clears the call's tag.
Status set_call_agent(store::Store& db, std::int64_t call_id, std::optional<std::int64_t> agent_id);
Result<AgentStats> agent_stats(store::Store& db, std::int64_t agent_id);

}  // namespace qedrin::customers
