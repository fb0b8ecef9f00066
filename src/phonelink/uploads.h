#pragma once
// POST /rec: a recording streamed from the phone into the recordings folder.
#include <chrono>
#include <filesystem>
#include <string>

#include "phonelink/connection.h"
#include "phonelink/reply.h"
#include "phonelink/request.h"

namespace qedrin::phonelink {

inline constexpr std::uint64_t kMaxRecordingBytes = 268435456;  // 256 MiB

// The current local time as YYYYMMDD-HHMMSS.
std::string local_timestamp_compact();

// The folder path with the file name appended as its last component.
std::filesystem::path join_path(const std::filesystem::path& folder, std::string name);

struct UploadLimits {
  std::chrono::milliseconds read_timeout{30000};
  // Overall time for the body: a base plus one second per this many bytes.
  // The floor is a weak office Wi-Fi's, not a good one's: a phone slower than
  // it can never deliver a long recording, however often it retries.
  std::chrono::milliseconds deadline_base{60000};
  std::uint64_t min_bytes_per_second = 8 * 1024;
};

// Serves POST /rec completely (after the passphrase check), reading the body
// itself through one 64 KiB buffer; answers the reply to write.
RouteReply handle_upload(Connection& conn, const HttpRequest& req, const UploadLimits& limits);

}  // namespace qedrin::phonelink
