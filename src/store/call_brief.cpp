/*
 * Moves the short form of a call from a SELECT row to JSON. The columns are taken by position, so
 * a query must select them in the fixed order.
 */
#include "store/call_brief.h"

#include "core/json.h"
#include "store/row.h"

namespace qedrin::store {

Result<CallBrief> read_call_brief(const Statement& stmt) {
  CallBrief b;
  auto id = int_at(stmt, 0);
  if (!id.ok()) return err(id.error());
  b.id = *id;
  // The order here is the column order shifted by one: `texts[2]`, the contact name, comes from
  // column 3.
  std::optional<std::string>* texts[] = {&b.called_at, &b.phone, &b.contact_name, &b.summary_line};
  for (int i = 0; i < 4; ++i) {
    auto v = opt_text_at(stmt, i + 1);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  return b;
}

void write_call_brief(nlohmann::ordered_json& j, const CallBrief& b) {
  j["id"] = b.id;
  j["called_at"] = or_null(b.called_at);
  j["phone"] = or_null(b.phone);
  j["contact_name"] = or_null(b.contact_name);
  j["summary_line"] = or_null(b.summary_line);
}

}  // namespace qedrin::store
