#pragma once
// What lies in the runtime folder's models, bin and tmp sections, with sizes,
// and deletion of one listed entry.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace qedrin::runtime {

struct DownloadedFile {
  std::string path_rel;
  std::string label;
  std::string kind;  // "model", "engine" or "temp"
  double size_mb = 0;
};

void to_json(nlohmann::ordered_json& j, const DownloadedFile& f);

// Walks the three sections in order: regular files of models, folders of
// bin, regular files of tmp.
std::vector<DownloadedFile> list_runtime_files(const std::filesystem::path& runtime_dir);

// Bytes of all files below the folder; links are not followed.
uint64_t dir_size_bytes(const std::filesystem::path& folder);

// The cached listing unless `force` or nothing is cached yet.
std::vector<DownloadedFile> list_downloaded_files(bool force, const std::filesystem::path& runtime_dir);
// The listing of this runtime folder; no `force` reads the cache.
std::vector<DownloadedFile> list_downloaded_files(std::optional<bool> force);
void invalidate_downloaded_files_cache();

using Remover = std::function<std::error_code(const std::filesystem::path&)>;
using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Removes a folder tree or a file.
std::error_code remove_path(const std::filesystem::path& path);

// Up to five attempts, 300 ms apart.
Status delete_with_retry(const std::filesystem::path& path, const Remover& remove, const Sleeper& sleep);

// Deletes one entry of the listing ("models/<file>", "bin/<folder>",
// "tmp/<file>"); anything else is refused with "잘못된 경로입니다".
// A path that is already gone succeeds. Success empties the cache.
Status delete_downloaded_file(std::string_view path_rel, const std::filesystem::path& runtime_dir,
                              const Remover& remove = remove_path, const Sleeper& sleep = {});
// The same in this runtime folder.
Status delete_downloaded_file(std::string_view path_rel);

}  // namespace qedrin::runtime
