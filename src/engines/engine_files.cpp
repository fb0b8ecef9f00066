/*
 * Finds files and engine programs by name, ignoring ASCII case, in a folder tree. A program is
 * sought under the runtime folder's bin first and then, with one exception, on PATH. The recursive
 * search is shared, and an Accept function decides whether a matching name is enough or the file
 * must also be executable. Failures to read a folder or entry count as not found, so callers get
 * an empty optional instead of an error.
 */
#include "engines/engine_files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/utf8.h"
#include "platform/process.h"

namespace qedrin::engines {

namespace {
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "FFmpeg" matches "ffmpeg", while bytes outside ASCII must be identical. An entry that is not
// valid UTF-8 does not match.
bool name_matches(std::string_view entry, std::string_view name) {
  if (entry.size() != name.size() || !is_valid_utf8(entry)) return false;
  for (std::size_t i = 0; i < entry.size(); ++i)
    if (ascii_lower(entry[i]) != ascii_lower(name[i])) return false;
  return true;
}

using FolderId = std::pair<dev_t, ino_t>;
// Whether a file of the sought name counts.
using Accept = bool (*)(const std::filesystem::path& file, const struct stat& st);

bool any_file(const std::filesystem::path&, const struct stat&) { return true; }
// The stat data comes from following links, so a link to an executable regular file is accepted
// too.
bool runnable(const std::filesystem::path& file, const struct stat& st) {
  return S_ISREG(st.st_mode) && ::access(file.c_str(), X_OK) == 0;
}

// readdir rather than directory_iterator: the listing order must be the
// system's own and an unreadable entry must only be skipped. `open` holds the
// folders being searched, so a link back to one of them is not followed again.
std::optional<std::filesystem::path> search(const std::filesystem::path& folder, std::string_view name, Accept accept,
                                            std::vector<FolderId>& open) {
  struct stat self {};
  if (::stat(folder.c_str(), &self) != 0) return std::nullopt;
  // Device and inode identify a folder whatever path led to it. If a/b/back links to a, the id of
  // a is already in `open` and the descent stops there instead of looping.
  FolderId id{self.st_dev, self.st_ino};
  if (std::find(open.begin(), open.end(), id) != open.end()) return std::nullopt;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return std::nullopt;
  // Pushed once the folder is open, so the early returns above leave the list as they found it.
  open.push_back(id);
  std::optional<std::filesystem::path> found;
  while (dirent* e = ::readdir(dir)) {
    std::string_view entry(e->d_name);
    if (entry == "." || entry == "..") continue;
    std::filesystem::path child = folder / std::string(entry);
    struct stat st {};
    if (::stat(child.c_str(), &st) != 0) continue;  // dangling link, no access
    // A folder is searched and not itself compared, even if it bears the sought name. The first
    // match in listing order wins, so a file deep in an earlier subfolder comes before one listed
    // later at this level.
    if (S_ISDIR(st.st_mode)) {
      found = search(child, name, accept, open);
      if (found) break;
    } else if (name_matches(entry, name) && accept(child, st)) {
      found = child;
      break;
    }
  }
  ::closedir(dir);
  // The loop leaves by break so that this pop and the closedir are reached on a match as well.
  // `open` then holds just the folders above, and a folder reached by two separate paths can be
  // searched twice.
  open.pop_back();
  return found;
}
}  // namespace

std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder, std::string_view name) {
  std::vector<FolderId> open;
  return search(folder, name, any_file, open);
}

// Names in order of preference. The last return holds a view of the caller's text, which must
// outlive the list.
std::vector<std::string_view> program_names(std::string_view program) {
  if (program == kWhisperCliProgram) return {kWhisperCliProgram, kWhisperCliFallback};
  if (program == kLlamaCompletionProgram) return {kLlamaCompletionProgram, kLlamaCliFallback};
  return {program};
}

namespace {
// Accepts a single path component, so the search stays in one folder below bin: "", ".." and "a/b"
// are refused.
bool plain_folder(std::string_view folder) {
  return !folder.empty() && folder != "." && folder != ".." && folder.find('/') == std::string_view::npos;
}
}  // namespace

std::optional<std::filesystem::path> find_program(const std::filesystem::path& runtime_dir, std::string_view folder,
                                                  std::string_view name) {
  if (plain_folder(folder)) {
    std::vector<FolderId> open;
    if (auto p = search(runtime_dir / "bin" / std::string(folder), name, runnable, open)) return p;
  }
  // This fallback name counts just when it is found under the runtime folder; a program of that
  // name on PATH is not used.
  if (name == kWhisperCliFallback) return std::nullopt;
  std::string on_path = platform::find_on_path(name);
  if (on_path.empty()) return std::nullopt;
  return std::filesystem::path(on_path);
}

// Applies the same folder test as find_program, so a folder that the search would skip is not
// named. An unset PATH is shown as "PATH()".
std::string program_search_places(const std::filesystem::path& runtime_dir, std::string_view folder) {
  const char* path = std::getenv("PATH");
  std::string places;
  if (plain_folder(folder)) places = (runtime_dir / "bin" / std::string(folder)).string() + " 아래, ";
  places += "PATH(";
  places += path ? path : "";
  places += ")";
  return places;
}

}  // namespace qedrin::engines
