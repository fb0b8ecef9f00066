#include "store/call_brief.h"

#include "store/row.h"

namespace qedrin::store {

Result<CallBrief> read_call_brief(const Statement& stmt) {
  CallBrief b;
  auto id = int_at(stmt, 0);
  if (!id.ok()) return err(id.error());
  b.id = *id;
  std::optional<std::string>* texts[] = {&b.called_at, &b.phone, &b.contact_name, &b.summary_line};
  for (int i = 0; i < 4; ++i) {
    auto v = opt_text_at(stmt, i + 1);
    if (!v.ok()) return err(v.error());
    *texts[i] = std::move(v).value();
  }
  return b;
}

void write_call_brief(nlohmann::ordered_json& j, const CallBrief& b) {
  auto opt = [](const std::optional<std::string>& v) { return v ? nlohmann::ordered_json(*v) : nullptr; };
  j["id"] = b.id;
  j["called_at"] = opt(b.called_at);
  j["phone"] = opt(b.phone);
  j["contact_name"] = opt(b.contact_name);
  j["summary_line"] = opt(b.summary_line);
}

}  // namespace qedrin::store
