#pragma once
// What the in-page file and folder picker of browser mode may see: the names
// of the folders in one folder and, for file picks, of the files with the
// wanted extensions. Nothing is ever read from a file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qedrin::shell {

struct DirListing {
  std::string path;                   // canonical, absolute
  std::optional<std::string> parent;  // none at the root
  std::vector<std::string> dirs;      // names, sorted
  std::vector<std::string> files;
  // Entries whose names are not UTF-8 (a Windows archive's Korean names):
  // left out, as no path the page sends back could name them.
  std::size_t unreadable = 0;
};

// "a.M4A" matches {"m4a"}: the last extension, without the dot, any letter case.
bool extension_matches(std::string_view file_name, const std::vector<std::string>& extensions);
// "m4a,mp3" → {"m4a", "mp3"}; empty parts dropped.
std::vector<std::string> split_extensions(std::string_view list);

// The user's home folder ($HOME, else the password database).
std::filesystem::path home_folder();

// `path` empty: the home folder. Otherwise an absolute path to a folder.
// Files are listed only when `with_files`, and then only those with one of
// `extensions` (all files when it is empty). Hidden entries (a name beginning with ".") are left out.
Result<DirListing> list_directory(std::string_view path, bool with_files, const std::vector<std::string>& extensions);

nlohmann::ordered_json listing_json(const DirListing& listing);

}  // namespace qedrin::shell
