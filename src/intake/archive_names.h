#pragma once
// Names in the dated archive: where a recording is filed, the free name beside
// a taken one, and what the archive folders already hold.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/result.h"
#include "core/utf8.h"
#include "intake/parser.h"
#include "store/store.h"

namespace qedrin::intake {

// The `archive_folder` setting when it holds more than white space (as
// stored), else <runtime folder>/archive/recordings. Creates nothing.
// Refused when the setting holds a NUL.
Result<std::filesystem::path> resolve_archive_dir(store::Store& db);
Result<std::string> archive_base_dir(store::Store& db);

// The clock behind the last-resort free name; empty: the system clock.
using NameClock = std::function<std::chrono::system_clock::time_point()>;

// A free name beside `wanted`: stem~N.ext for N = 2..999, then a clock-based N.
std::filesystem::path unique_archive_name(const std::filesystem::path& wanted, const NameClock& now = {});

// Path separators, characters Windows refuses and control characters become
// "_"; trimmed; "rec" when nothing is left.
std::string sanitize_file_part(std::string_view text);

namespace filing {

std::string text_or(const std::filesystem::path& p, std::string fallback);

// The lower-cased extension without its dot; empty when there is none or it
// is not valid text.
std::string lower_extension(const std::filesystem::path& p);

bool exists_at(const std::filesystem::path& p);

// Hash for string keys looked up by string_view.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using TextSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;
template <typename V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// Folder and name of a path the scan built (always with '/').
std::pair<std::string_view, std::string_view> split_folder(std::string_view path);

// Where a recording is filed: <archive>/YYYY/MM/YYYYMMDD-HHMMSS_<party>.<ext>,
// or <archive>/unknown/<stem>.<ext> without a usable time.
std::string archive_destination(const std::filesystem::path& archive, const std::filesystem::path& source,
                                const RecordingNameInfo& info);

enum class NameUse { free, taken, held_by_another_call };

// The first free name beside `wanted` in unique_archive_name's order:
// stem~N.ext for N = 2..999, then a clock-based N (not checked). `next_n`,
// when given, is where the search starts and is moved past names that are
// taken for good (on disk or chosen by this scan), so many recordings that
// want one name do not test the same names again.
template <typename Use>
std::filesystem::path free_name_beside(const std::filesystem::path& wanted, Use&& use, const NameClock& now,
                                       std::uint64_t* next_n = nullptr) {
  namespace fs = std::filesystem;
  const std::string stem = text_or(wanted.stem(), "rec");
  std::string ext = wanted.extension().string();
  ext = ext.size() < 2 || !is_valid_utf8(ext) ? "dat" : ext.substr(1);
  const fs::path folder = wanted.parent_path();
  auto candidate = [&](std::uint64_t n) { return folder / fmt::format("{}~{}.{}", stem, n, ext); };
  bool settled = next_n != nullptr;  // every name before n is taken for good
  for (std::uint64_t n = next_n ? std::max<std::uint64_t>(*next_n, 2) : 2; n <= 999; ++n) {
    fs::path c = candidate(n);
    const NameUse u = use(c);
    if (u == NameUse::held_by_another_call) settled = false;
    if (settled) *next_n = n + 1;  // a free name is about to be taken too
    if (u == NameUse::free) return c;
  }
  auto since = (now ? now() : std::chrono::system_clock::now()).time_since_epoch();
  auto nanos = since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() % 1000000000;
  return candidate(static_cast<std::uint64_t>(nanos));
}

// What the archive folders this scan files into hold, each read once; the
// moves still refuse a name taken after that, so this only saves looking.
class ArchiveNames {
 public:
  bool exists(std::string_view path);
  void add(std::string_view path);

 private:
  TextSet& names_in(std::string_view folder);
  TextMap<TextSet> folders_;
};

}  // namespace filing
}  // namespace qedrin::intake
