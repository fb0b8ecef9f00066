/*
 * Receives one recording from a phone and files it in the configured folder. Requests that can be
 * refused from their head or the settings are answered before any body byte is read. The body then
 * goes chunk by chunk into a ".part" file, which takes its final name only once every announced
 * byte is written and the file is closed. The 200 comes last, after the placed file has been made
 * durable; the failure paths after the ".part" file is created unlink what was written.
 */
#include "phonelink/uploads.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <chrono>

#include <fmt/format.h>

#include "core/time.h"
#include "core/utf8.h"
#include "intake/recname.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "store/settings.h"
#include "store/store.h"

namespace qedrin::phonelink {
namespace fs = std::filesystem;

std::string local_timestamp_compact() { return format_tm(local_tm(std::chrono::system_clock::now()), "%Y%m%d-%H%M%S"); }

fs::path join_path(const fs::path& folder, std::string name) { return folder / fs::path(std::move(name)); }

namespace {

// Creates the ".part" file for writing. A stale one of an earlier, broken
// upload is removed first; O_EXCL never follows a link planted at the name.
int create_part_file(const fs::path& part) {
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) {
    ::unlink(part.c_str());
    // Tried once more only; if this fails too, the caller gets the negative descriptor and reports
    // errno.
    fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  }
  return fd;
}

// Moves the finished file to `final_path`, or, when a recording of that name
// already exists, to the first free "stem~N.ext" beside it; `placed` is where.
std::error_code place_without_replacing(const fs::path& part, const fs::path& final_path, fs::path& placed) {
  placed = final_path;
  std::error_code ec = platform::rename_no_replace(part, placed);
  // Only a taken name moves on to the next number; any other error ends the loop at once. With
  // "a.m4a" and "a~2.m4a" present, the file becomes "a~3.m4a". After "~9999" the file_exists error
  // goes back to the caller.
  for (int n = 2; ec == std::errc::file_exists && n < 10000; ++n) {
    placed = final_path.parent_path() /
             fmt::format("{}~{}{}", final_path.stem().string(), n, final_path.extension().string());
    ec = platform::rename_no_replace(part, placed);
  }
  return ec;
}

}  // namespace

RouteReply handle_upload(Connection& conn, const HttpRequest& req, const UploadLimits& limits) {
  if (req.content_length > kMaxRecordingBytes) return text_reply(413, "파일이 너무 큽니다");

  auto setting = store::get_setting(store::db_conn(), "recordings_folder");
  // A failed settings read, a missing setting and a blank one all get the same 409.
  if (!setting.ok() || !setting->has_value() || trim(**setting).empty()) {
    return text_reply(409, "받을 폴더가 정해져 있지 않습니다");
  }
  fs::path folder(**setting);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return text_reply(409, "받을 폴더가 없습니다");

  auto stored = intake::safe_recording_name(req.name, local_timestamp_compact());
  if (!stored) return text_reply(415, "받을 수 없는 파일 종류입니다");
  if (req.content_length == 0) return text_reply(400, "빈 파일입니다");

  fs::path final_path = join_path(folder, *stored);
  fs::path part = join_path(folder, *stored + ".part");

  conn.set_read_timeout(limits.read_timeout);
  // Whole seconds, rounded down; the max keeps a zero setting from dividing by zero. With the
  // defaults, a 1 MiB body gets 1048576 / 8192 = 128 s on top of the 60 s base.
  auto allowance = std::chrono::seconds(req.content_length / std::max<std::uint64_t>(limits.min_bytes_per_second, 1));
  conn.set_deadline(Connection::Clock::now() + limits.deadline_base + allowance);

  int fd = create_part_file(part);
  if (fd < 0) return text_reply(500, std::string("파일을 만들지 못했습니다: ") + std::strerror(errno));

  static constexpr std::size_t kChunk = 65536;
  std::string buf(kChunk, '\0');
  std::uint64_t left = req.content_length;
  bool ok = true;
  while (left > 0) {
    // Asks for no more than what is left, so the read stays within this request's body.
    std::ptrdiff_t r = conn.read_some(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk)));
    if (r <= 0 || !platform::write_all(fd, std::string_view(buf.data(), static_cast<std::size_t>(r)))) {
      ok = false;
      break;
    }
    left -= static_cast<std::uint64_t>(r);
    conn.consumed(static_cast<std::uint64_t>(r));
  }
  // A delayed write error may surface only at close, so its result counts as well.
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    ::unlink(part.c_str());
    return text_reply(400, "파일을 다 받지 못했습니다");
  }

  fs::path placed;
  ec = place_without_replacing(part, final_path, placed);
  if (ec) {
    ::unlink(part.c_str());
    return text_reply(500, "파일 이름을 바꾸지 못했습니다: " + ec.message());
  }
  // The phone may drop its own copy once it has the 200.
  if (std::error_code flushed = platform::make_durable(placed)) {
    ::unlink(placed.c_str());
    return text_reply(500, "파일을 저장하지 못했습니다: " + flushed.message());
  }
  // Had make_durable failed, the placed file would have been unlinked, so that a retry is not
  // stored as a "~2" beside it.
  return text_reply(200, "ok");
}

}  // namespace qedrin::phonelink
