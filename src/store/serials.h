#pragma once
// Calls whose stored facts list a given serial number.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "store/call_brief.h"
#include "store/store.h"

namespace qedrin::store {

struct SerialHit : CallBrief {};
inline void to_json(nlohmann::ordered_json& j, const SerialHit& hit) { write_call_brief(j, hit); }

// The trimmed serial must equal a stored one whole (ASCII case ignored); fewer
// than 4 characters answer nothing. At most 50, newest first. Facts that are
// not valid JSON count as none.
Result<std::vector<SerialHit>> calls_by_serial(Store& store, std::string_view serial,
                                               std::optional<std::int64_t> exclude_id);

}  // namespace qedrin::store
