#include "runtime/runtime_files.h"

#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "core/utf8.h"
#include "platform/runtime_dir.h"
#include "runtime/runtime_paths.h"

namespace qedrin::runtime {
namespace fs = std::filesystem;
namespace {

constexpr double kMiB = 1048576.0;

// The file name when it is valid UTF-8, else the empty text.
std::string name_of(const fs::directory_entry& e) {
  std::string name = e.path().filename().string();
  return is_valid_utf8(name) ? name : std::string();
}

std::string engine_label(const std::string& name) {
  if (name == "ffmpeg") return "ffmpeg 엔진 (오디오 변환)";
  if (name == "whisper") return "Whisper 엔진 (자막 생성)";
  if (name == "llama") return "llama.cpp 엔진 (요약·Qwen3-ASR 실행)";
  return fmt::format("{} 엔진", name);
}

// Calls fn for each readable entry of a folder; a folder that cannot be
// listed gives nothing.
template <typename Fn>
void each_entry(const fs::path& folder, Fn fn) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) fn(*it);
}

struct Cache {
  std::mutex mu;
  std::optional<std::vector<DownloadedFile>> files;
};
Cache& cache() {
  static Cache c;
  return c;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const DownloadedFile& f) {
  j = nlohmann::ordered_json::object();
  j["path_rel"] = f.path_rel;
  j["label"] = f.label;
  j["kind"] = f.kind;
  j["size_mb"] = f.size_mb;
}

uint64_t dir_size_bytes(const fs::path& folder) {
  uint64_t total = 0;
  each_entry(folder, [&](const fs::directory_entry& e) {
    std::error_code ec;
    const auto st = e.symlink_status(ec);
    if (ec) return;
    if (fs::is_directory(st)) {
      total += dir_size_bytes(e.path());
    } else if (fs::is_regular_file(st)) {
      const auto n = e.file_size(ec);
      if (!ec) total += n;
    }
  });
  return total;
}

std::vector<DownloadedFile> list_runtime_files(const fs::path& runtime_dir) {
  std::vector<DownloadedFile> out;
  each_entry(runtime_dir / "models", [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec) || ec) return;
    const auto size = e.file_size(ec);
    if (ec) return;
    const std::string name = name_of(e);
    out.push_back({"models/" + name, name, "model", static_cast<double>(size) / kMiB});
  });
  each_entry(runtime_dir / "bin", [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_directory(ec) || ec) return;
    const std::string name = name_of(e);
    out.push_back({"bin/" + name, engine_label(name), "engine", static_cast<double>(dir_size_bytes(e.path())) / kMiB});
  });
  each_entry(runtime_dir / "tmp", [&](const fs::directory_entry& e) {
    std::error_code ec;
    if (!e.is_regular_file(ec) || ec) return;
    const auto size = e.file_size(ec);
    if (ec) return;
    const std::string name = name_of(e);
    out.push_back({"tmp/" + name, name + " (설치 후 남은 임시파일)", "temp", static_cast<double>(size) / kMiB});
  });
  return out;
}

std::vector<DownloadedFile> list_downloaded_files(bool force, const fs::path& runtime_dir) {
  if (!force) {
    std::lock_guard<std::mutex> l(cache().mu);
    if (cache().files) return *cache().files;
  }
  auto files = list_runtime_files(runtime_dir);
  std::lock_guard<std::mutex> l(cache().mu);
  cache().files = files;
  return files;
}

void invalidate_downloaded_files_cache() {
  std::lock_guard<std::mutex> l(cache().mu);
  cache().files.reset();
}

std::error_code remove_path(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec))) {
    fs::remove_all(path, ec);
  } else {
    fs::remove(path, ec);
  }
  return ec;
}

Status delete_with_retry(const fs::path& path, const Remover& remove, const Sleeper& sleep) {
  std::string last;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const std::error_code ec = remove(path);
    if (!ec) return ok_status();
    last = ec.message();
    if (attempt < 5) {
      if (sleep) {
        sleep(std::chrono::milliseconds(300));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
    }
  }
  return err(fmt::format("삭제 실패(다른 프로그램이 파일을 사용 중일 수 있습니다): {}", last));
}

Status delete_downloaded_file(std::string_view path_rel, const fs::path& runtime_dir, const Remover& remove,
                              const Sleeper& sleep) {
  auto checked = checked_rel_path(path_rel, true);
  if (!checked) return err(std::string(kBadPath));
  // Only what the listing shows: one entry directly inside a section.
  std::vector<std::string> parts;
  for (size_t start = 0;;) {
    const size_t slash = checked->find('/', start);
    std::string part = checked->substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part != ".") parts.push_back(std::move(part));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (parts.size() != 2 || (parts[0] != "models" && parts[0] != "bin" && parts[0] != "tmp")) {
    return err(std::string(kBadPath));
  }
  const fs::path path = runtime_dir / parts[0] / parts[1];
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::exists(st)) {
    invalidate_downloaded_files_cache();
    return ok_status();
  }
  // The listing shows folders of bin and files of models and tmp.
  const bool want_folder = parts[0] == "bin";
  const bool is_folder = fs::is_directory(fs::status(path, ec));
  if (want_folder != is_folder) return err(std::string(kBadPath));
  QEDRIN_TRY_STATUS(delete_with_retry(path, remove, sleep));
  invalidate_downloaded_files_cache();
  return ok_status();
}

std::vector<DownloadedFile> list_downloaded_files(std::optional<bool> force) {
  return list_downloaded_files(force.value_or(false), platform::resolve_runtime_dir());
}

Status delete_downloaded_file(std::string_view path_rel) {
  return delete_downloaded_file(path_rel, platform::resolve_runtime_dir());
}

}  // namespace qedrin::runtime
