/*
 * Keeps the table of agents and links agents to calls. Each database function borrows the store's
 * connection through db.with for the length of one block. Adding, listing and switching agents is
 * SQL written here, while tagging a call and counting an agent's calls are handed to the store
 * layer. Errors travel back as Result or Status values, and the to_json overloads shape the
 * answers.
 */
#include "customers/agents.h"

#include "core/utf8.h"
#include "customers/rows.h"
#include "store/call_features.h"
#include "store/calls.h"
#include "store/row.h"
#include "store/sql.h"

namespace qedrin::customers {
namespace {

using store::Database;
using store::Statement;

}  // namespace

void to_json(Json& out, const Agent& a) {
  out = Json::object();
  out["id"] = a.id;
  out["name"] = a.name;
  out["is_active"] = a.is_active;
}

void to_json(Json& out, const AgentStats& s) {
  out = Json::object();
  out["total"] = s.total;
  out["done"] = s.done;
  out["error"] = s.error;
  out["pending"] = s.pending;
}

Result<std::vector<Agent>> list_agents(store::Store& db) {
  return db.with([&](Database& conn) -> Result<std::vector<Agent>> {
    auto stmt = conn.prepare("SELECT id, name, is_active FROM agents ORDER BY is_active DESC, name ASC");
    if (!stmt.ok()) return err(stmt.error());
    std::vector<Agent> out;
    while (true) {
      auto row = stmt->step();
      if (!row.ok()) return err(row.error());
      if (!*row) return out;
      auto id = store::int_at(*stmt, 0);
      auto name = store::text_at(*stmt, 1);
      auto active = store::int_at(*stmt, 2);
      // A row with an unreadable column is left out and the list goes on, whereas a failing step
      // above ends the call with its error.
      if (!id.ok() || !name.ok() || !active.ok()) continue;
      out.push_back(Agent{*id, std::move(*name), *active != 0});
    }
  });
}

// The stored name has no outer white space, and a name of white space alone is refused before the
// database is touched.
Result<std::int64_t> add_agent(store::Store& db, std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return err("이름을 입력하세요");
  return db.with([&](Database& conn) -> Result<std::int64_t> {
    QEDRIN_TRY_STATUS(store::run_write(conn, "INSERT INTO agents(name) VALUES (?1)", trimmed));
    // Read in the same block as the insert, because the id is that of the connection's latest
    // insert.
    return last_insert_id(conn);
  });
}

Status set_agent_active(store::Store& db, std::int64_t id, bool active) {
  return db.with([&](Database& conn) {
    return store::run_write(conn, "UPDATE agents SET is_active=?2 WHERE id=?1", id,
                            static_cast<std::int64_t>(active ? 1 : 0));
  });
}

Status set_call_agent(store::Store& db, std::int64_t call_id, std::optional<std::int64_t> agent_id) {
  return db.with([&](Database& conn) { return store::set_call_agent(conn, call_id, agent_id); });
}

Result<AgentStats> agent_stats(store::Store& db, std::int64_t agent_id) {
  auto counts = db.with([&](Database& conn) { return store::agent_call_counts(conn, agent_id); });
  if (!counts.ok()) return err(counts.error());
  AgentStats s;
  s.total = counts->total;
  s.done = counts->done;
  s.error = counts->error;
  s.pending = counts->pending;
  return s;
}

}  // namespace qedrin::customers
