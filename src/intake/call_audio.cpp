/*
 * Looks up a call and gives its audio or that audio's MIME type. Both requests choose the file
 * through playable_audio_path, so the type and the bytes belong to the same path as long as the
 * row and the files stay unchanged.
 */
#include "intake/call_audio.h"

#include <filesystem>

#include "core/utf8.h"
#include "platform/fs.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

Result<store::Call> fetch(store::Store& db, std::int64_t id) {
  auto call = store::get_call(db, id);
  // A failed lookup and an unknown id give the same message.
  if (!call.ok() || !call->has_value()) return err("통화가 없습니다");
  return std::move(**call);
}

}  // namespace

std::string playable_audio_path(const store::Call& call) {
  if (call.stream_path) {
    std::error_code ec;
    // Links are not followed, so a dangling one is still chosen.
    if (fs::symlink_status(*call.stream_path, ec).type() != fs::file_type::not_found && !ec) return *call.stream_path;
  }
  return call.file_path;
}

std::string audio_mime_for_path(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return "application/octet-stream";
  // The dot goes and case is ignored: "REC.M4A" becomes "m4a" and gives audio/mp4.
  ext = to_lower(ext.substr(1));
  if (ext == "opus" || ext == "ogg") return "audio/ogg";
  if (ext == "m4a" || ext == "aac" || ext == "3gp") return "audio/mp4";
  if (ext == "mp3") return "audio/mpeg";
  if (ext == "wav") return "audio/wav";
  if (ext == "amr") return "audio/amr";
  return "application/octet-stream";
}

Result<std::string> call_audio_mime(store::Store& db, std::int64_t call_id) {
  auto call = fetch(db, call_id);
  if (!call.ok()) return err(call.error());
  return audio_mime_for_path(playable_audio_path(*call));
}

Result<std::vector<std::uint8_t>> read_call_audio(store::Store& db, std::int64_t call_id) {
  auto call = fetch(db, call_id);
  if (!call.ok()) return err(call.error());
  auto bytes = platform::read_file_bytes(playable_audio_path(*call));
  // The cause of the failure is dropped; the caller gets one fixed message.
  if (!bytes.ok()) return err("음성 파일을 읽을 수 없습니다");
  return std::move(bytes).value();
}

}  // namespace qedrin::intake
