#pragma once
// Reads phone number, contact name, direction and time of call from a
// recording's file name. Pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace qedrin::intake {

struct RecordingNameInfo {
  std::optional<std::string> phone;
  std::optional<std::string> contact_name;
  std::string contact_type = "private";  // "phone", "contact_name" or "private"
  std::optional<std::string> direction;  // "inbound", "outbound"
  std::optional<std::string> called_at;  // 2024-01-05T14:30:00+09:00

  bool operator==(const RecordingNameInfo&) const = default;
};

// `file_name` is a name with its extension and without folders. Never fails;
// text that is not valid UTF-8 is read with U+FFFD in place of bad bytes.
RecordingNameInfo parse_recording_name(std::string_view file_name);

}  // namespace qedrin::intake
