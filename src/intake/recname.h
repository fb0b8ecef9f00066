#pragma once
// A safe local file name for a recording sent by the paired phone.
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::intake {

// prefix + "_" + cleaned stem + "." + lower-case recording extension, or
// nullopt when the sent name is no recording.
std::optional<std::string> safe_recording_name(std::string_view name, std::string_view prefix);

}  // namespace qedrin::intake
