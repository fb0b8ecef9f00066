#include "customers/agents.h"

#include "core/utf8.h"
#include "customers/rows.h"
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
      if (!id.ok() || !name.ok() || !active.ok()) continue;
      out.push_back(Agent{*id, std::move(*name), *active != 0});
    }
  });
}

Result<std::int64_t> add_agent(store::Store& db, std::string_view name) {
  const std::string_view trimmed = trim(name);
  if (trimmed.empty()) return err("이름을 입력하세요");
  return db.with([&](Database& conn) -> Result<std::int64_t> {
    QEDRIN_TRY_STATUS(store::run_write(conn, "INSERT INTO agents(name) VALUES (?1)", trimmed));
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
  return db.with([&](Database& conn) -> Status {
    auto stmt = conn.prepare("UPDATE calls SET handled_by_agent_id=?2 WHERE id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, call_id));
    QEDRIN_TRY_STATUS(stmt->bind(2, agent_id));
    return stmt->run();
  });
}

Result<AgentStats> agent_stats(store::Store& db, std::int64_t agent_id) {
  return db.with([&](Database& conn) -> Result<AgentStats> {
    auto stmt = conn.prepare(
        "SELECT COUNT(*),\n"
        "                SUM(CASE WHEN status='done' THEN 1 ELSE 0 END),\n"
        "                SUM(CASE WHEN status='error' THEN 1 ELSE 0 END),\n"
        "                SUM(CASE WHEN status='pending' THEN 1 ELSE 0 END)\n"
        "         FROM calls WHERE handled_by_agent_id=?1");
    if (!stmt.ok()) return err(stmt.error());
    QEDRIN_TRY_STATUS(stmt->bind(1, agent_id));
    auto row = stmt->step();
    if (!row.ok()) return err(row.error());
    AgentStats s;
    if (!*row) return s;
    // SUM over no rows is NULL, which reads as 0.
    s.total = stmt->column_int64(0);
    s.done = stmt->column_int64(1);
    s.error = stmt->column_int64(2);
    s.pending = stmt->column_int64(3);
    return s;
  });
}

}  // namespace qedrin::customers
