#pragma once
// File moves that never overwrite what is already there, files kept to
// their owner, and text turned into paths.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/result.h"

namespace qedrin::platform {

// Renames `from` to `to` only when nothing exists at `to` (errc::file_exists
// otherwise). Same file system only (errc::cross_device_link otherwise).
std::error_code rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Copies `from` to `to` only when nothing exists at `to`: the copy is written
// beside `to` under a temporary name and then linked into place, so `to`
// appears whole or not at all. Where links are not supported it is created
// with O_EXCL and written in place. The copy is its owner's alone (0600).
// `from` is left alone, and refused when it is a symbolic link.
std::error_code copy_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Whether both paths lead to one file (links followed); nothing when either
// cannot be reached.
std::optional<bool> same_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether both files hold the same bytes; false when either cannot be read.
bool same_bytes(const std::filesystem::path& a, const std::filesystem::path& b);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes;
// false when a write fails, with errno saying why.
bool write_all(int fd, std::string_view bytes);

// The whole file, or the operating system's error text.
Result<std::string> read_file(const std::filesystem::path& path);
Result<std::vector<std::uint8_t>> read_file_bytes(const std::filesystem::path& path);

inline constexpr std::string_view kNulInPath = "경로에 쓸 수 없는 NUL 문자가 들어 있습니다";

// Text from a command, a setting or a file name as a path. Refused when it
// holds a NUL byte: the system would end the name there and act on another
// file or folder than the one named.
Result<std::filesystem::path> path_from_text(std::string_view text);

// Creates the folder and any missing parents with mode 0700. Folders that
// already exist keep their mode.
std::error_code create_private_folder(const std::filesystem::path& folder);

// An existing file owned by this user loses all group and other access; a
// missing one, or another user's, is left alone.
std::error_code keep_private(const std::filesystem::path& file);

}  // namespace qedrin::platform
