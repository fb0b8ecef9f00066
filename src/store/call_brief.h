#pragma once
// The five columns that name a call in a list of hits (serials, alerts).
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/sqlite.h"

namespace qedrin::store {

struct CallBrief {
  std::int64_t id = 0;
  std::optional<std::string> called_at;
  std::optional<std::string> phone;
  std::optional<std::string> contact_name;
  std::optional<std::string> summary_line;
};

// Reads id, called_at, phone, contact_name, summary_line from columns 0..4.
Result<CallBrief> read_call_brief(const Statement& stmt);
// The five members in order into `j`.
void write_call_brief(nlohmann::ordered_json& j, const CallBrief& brief);

}  // namespace qedrin::store
