/*
 * Lists one folder for the picker: the asked path is resolved to a canonical folder, its entries
 * are sorted into folders, files or the unreadable count, and the result can be turned into JSON.
 * Failing to resolve or open the folder is an error, while a failure partway through the listing
 * keeps the names gathered so far.
 */
#include "shell/dir_listing.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "core/utf8.h"

namespace qedrin::shell {

namespace fs = std::filesystem;

namespace {
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only ASCII letters fold, whatever the locale; other bytes, such as those of Korean text, must be
// identical.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}
}  // namespace

bool extension_matches(std::string_view file_name, const std::vector<std::string>& extensions) {
  const auto dot = file_name.rfind('.');
  // A leading dot alone starts no extension, so ".m4a" does not match; "a.tar.gz" is judged by
  // "gz".
  if (dot == std::string_view::npos || dot == 0) return false;
  const auto ext = file_name.substr(dot + 1);
  return std::any_of(extensions.begin(), extensions.end(), [&](const std::string& e) { return iequals(ext, e); });
}

std::vector<std::string> split_extensions(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    const auto part = list.substr(0, comma);
    if (!part.empty()) out.emplace_back(part);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

fs::path home_folder() {
  // A relative HOME is passed over, because list_directory accepts only absolute paths.
  if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

Result<DirListing> list_directory(std::string_view path, bool with_files, const std::vector<std::string>& extensions) {
  // System calls end a path at NUL, so the folder opened would differ from the one named.
  if (path.find('\0') != std::string_view::npos) return err("폴더 경로가 올바르지 않습니다");
  const fs::path asked = path.empty() ? home_folder() : fs::path(std::string(path));
  if (!asked.is_absolute()) return err("폴더 경로는 절대 경로여야 합니다: " + std::string(path));
  std::error_code ec;
  // Resolves links and ".." first, so the parent computed below is that of the real folder.
  const fs::path dir = fs::canonical(asked, ec);
  if (ec || !fs::is_directory(dir, ec)) return err("폴더를 찾을 수 없습니다: " + asked.string());

  DirListing out;
  out.path = dir.string();
  // The root is its own parent_path, hence the second test.
  if (dir.has_parent_path() && dir.parent_path() != dir) out.parent = dir.parent_path().string();
  fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
  if (ec) return err("폴더를 열 수 없습니다: " + out.path + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    // A separate code confines a failed type query to its entry: that entry is skipped and the
    // listing goes on.
    std::error_code type_ec;
    std::vector<std::string>* into = nullptr;
    if (it->is_directory(type_ec))
      into = &out.dirs;
    else if (with_files && it->is_regular_file(type_ec) && (extensions.empty() || extension_matches(name, extensions)))
      into = &out.files;
    if (!into) continue;
    if (is_valid_utf8(name))
      into->push_back(name);
    else
      ++out.unreadable;
  }
  std::sort(out.dirs.begin(), out.dirs.end());
  std::sort(out.files.begin(), out.files.end());
  return out;
}

nlohmann::ordered_json listing_json(const DirListing& listing) {
  return {{"path", listing.path},
          {"parent", listing.parent ? nlohmann::ordered_json(*listing.parent) : nlohmann::ordered_json()},
          {"dirs", listing.dirs},
          {"files", listing.files},
          {"unreadable", listing.unreadable}};
}

}  // namespace qedrin::shell
