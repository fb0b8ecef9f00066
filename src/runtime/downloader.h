#pragma once
// Component downloads into the runtime folder: resume, SHA-256 check,
// zip extraction, `dl-progress` events.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/run_flags.h"
#include "engines/http_client.h"

namespace qedrin::runtime {

struct DownloadItem {
  std::string key;
  std::string label;
  std::string url;
  std::string dest_rel;
  std::optional<std::string> sha256;
  std::string kind;
  std::optional<std::string> extract_to;
};

// Decodes one item from its object form (unknown keys ignored, a missing
// required key refused) or its array form of exactly seven values.
Result<DownloadItem> download_item_from_json(const nlohmann::json& j);
Result<std::vector<DownloadItem>> download_items_from_json(const nlohmann::json& j);

using EventFn = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;
using Clock = std::function<std::chrono::steady_clock::time_point()>;

struct DownloadContext {
  EventFn emit;                     // empty: qedrin::emit_event
  const RunFlag* cancel = nullptr;  // the download cancel flag
  Clock now;                        // empty: steady_clock::now
};

inline constexpr std::string_view kCancelled = "다운로드를 취소했습니다";
inline constexpr std::string_view kAlreadyInstalled = "이미 설치됨";
inline constexpr std::string_view kDownloadAlreadyRunning =
    "이미 다운로드가 진행 중입니다. 끝난 뒤 다시 시도해 주세요.";

// Held while a download run is under way; `cancel_download` sets the other.
extern RunFlag DOWNLOAD_RUNNING;
extern RunFlag DOWNLOAD_CANCEL;
// The two flags and the refusal of a second start, claimed around a run.
extern const RunKind DOWNLOAD_RUN;
void cancel_download();

// The whole run: creates the runtime folder and fetches the items in order.
Status download_runtime(const std::vector<DownloadItem>& items, const std::filesystem::path& runtime_dir,
                        const DownloadContext& ctx);
// The page's run, under a claim of DOWNLOAD_RUN: into this runtime folder,
// stopped by DOWNLOAD_CANCEL; "완료" once every item is in place.
Result<std::string> download_runtime(const std::vector<DownloadItem>& items);

Status download_runtime_body(const std::vector<DownloadItem>& items, const std::filesystem::path& runtime_dir,
                             const DownloadContext& ctx);
Status download_item(const DownloadContext& ctx, const DownloadItem& item, const std::filesystem::path& dest,
                     uint64_t index, uint64_t count);

struct FileLimits {
  engines::GetLimits time;
  uint64_t max_bytes = 0;  // a longer body is broken off and refused; 0: unbounded
};

// Plain GET into a file (no resume); nothing is written on a non-2xx answer.
// `on_bytes`, when set, gets the count received so far after each block.
Status download_to_file(const std::string& url, const std::filesystem::path& dest,
                        const std::function<void(uint64_t received)>& on_bytes = {}, const FileLimits& limits = {});

// 64 lower-case hex digits, or the file error.
Result<std::string> sha256_file(const std::filesystem::path& path);
bool digest_matches(std::string_view actual_lower, std::string_view expected);

// Unpacks a zip into `target`. Entries that would land outside it are
// skipped, link entries are never created, executable bits are kept.
// While it runs a marker beside the target says the unpacking is unfinished.
Status extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target);
// The target holds a finished unpacking: it lists at least one entry and
// no unfinished-marker stands beside it.
bool extraction_complete(const std::filesystem::path& target);
std::filesystem::path extraction_marker(const std::filesystem::path& target);

void emit_dl_stage(const DownloadContext& ctx, const DownloadItem& item, std::string_view stage, uint64_t index,
                   uint64_t count, std::optional<std::string_view> message);

std::filesystem::path part_path(const std::filesystem::path& dest);

}  // namespace qedrin::runtime
