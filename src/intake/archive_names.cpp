/*
 * Works out where a recording is filed and which names are already in use. archive_destination
 * builds the wanted path from the call's time and party. ArchiveNames answers whether a path is
 * taken from listings it reads once per folder, so names filed later must be reported through add.
 * unique_archive_name instead looks at the disk for each candidate.
 */
#include "intake/archive_names.h"

#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "store/settings.h"

namespace qedrin::intake {
namespace filing {

namespace fs = std::filesystem;

std::string text_or(const fs::path& p, std::string fallback) {
  std::string s = p.string();
  return is_valid_utf8(s) ? s : fallback;
}

std::string lower_extension(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
  return ascii_lower(ext.substr(1));
}

bool exists_at(const fs::path& p) {
  std::error_code ec;
  // The link itself is examined, so a dangling link still holds its name. A look that fails counts
  // as nothing there.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

std::pair<std::string_view, std::string_view> split_folder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {{}, path};
  return {path.substr(0, slash), path.substr(slash + 1)};
}

namespace {

// The 14 digits of a usable called_at (YYYY-MM-DDTHH:MM:SS…), or empty.
std::string stamp_digits(const std::optional<std::string>& called_at) {
  if (!called_at || called_at->size() < 19) return {};
  std::string d;
  // Skips the separators at 4, 7, 10, 13 and 16 without checking them, and checks no ranges:
  // 2024-03-05T14:07:09 gives 20240305140709.
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18}) {
    char c = (*called_at)[i];
    if (c < '0' || c > '9') return {};
    d += c;
  }
  return d;
}

}  // namespace

std::string archive_destination(const fs::path& archive, const fs::path& source, const RecordingNameInfo& info) {
  const std::string ext = lower_extension(source);
  const std::string d = stamp_digits(info.called_at);
  // Joined as path's operator/ joins: one '/' unless the archive ends in one.
  std::string out = archive.native();
  out.reserve(out.size() + 64);
  if (!out.empty() && out.back() != '/') out += '/';
  if (d.empty()) {
    out += "unknown/";
    out += sanitize_file_part(text_or(source.stem(), "rec"));
  } else {
    // 20240305140709 becomes 2024/03/20240305-140709_ and the party follows.
    const std::string_view digits(d);
    out.append(digits.substr(0, 4)).append("/").append(digits.substr(4, 2)).append("/");
    out.append(digits.substr(0, 8)).append("-").append(digits.substr(8, 6)).append("_");
    // The phone number wins over the contact name. Cleaned because a slash in a name would
    // otherwise open another folder.
    out += sanitize_file_part(info.phone ? *info.phone : info.contact_name ? *info.contact_name : "발신표시제한");
  }
  out += '.';
  out += ext;
  return out;
}

bool ArchiveNames::exists(std::string_view path) {
  auto [folder, name] = split_folder(path);
  const TextSet& names = names_in(folder);
  return names.find(name) != names.end();
}

void ArchiveNames::add(std::string_view path) {
  auto [folder, name] = split_folder(path);
  // Goes through names_in so that an unread folder is listed first; a set started with this name
  // alone would hide the files already there.
  names_in(folder).emplace(name);
}

TextSet& ArchiveNames::names_in(std::string_view folder) {
  auto known = folders_.find(folder);
  if (known != folders_.end()) return known->second;
  TextSet names;
  std::error_code ec;
  // A folder that is absent or cannot be opened gives an empty set, which is kept, so it is not
  // tried again.
  for (fs::directory_iterator it(fs::path(folder), ec), end; !ec && it != end; it.increment(ec))
    names.insert(it->path().filename().string());
  return folders_.emplace(std::string(folder), std::move(names)).first->second;
}

}  // namespace filing

Result<std::filesystem::path> resolve_archive_dir(store::Store& db) {
  auto value = store::get_setting(db, "archive_folder");
  if (value.ok() && value->has_value() && !trim(**value).empty()) return platform::path_from_text(**value);
  return platform::resolve_runtime_dir() / "archive" / "recordings";
}

Result<std::string> archive_base_dir(store::Store& db) {
  auto dir = resolve_archive_dir(db);
  if (!dir.ok()) return err(dir.error());
  return dir->string();
}

std::filesystem::path unique_archive_name(const std::filesystem::path& wanted, const NameClock& now) {
  using filing::NameUse;
  return filing::free_name_beside(
      wanted, [](const std::filesystem::path& c) { return filing::exists_at(c) ? NameUse::taken : NameUse::free; },
      now);
}

std::string sanitize_file_part(std::string_view text) {
  // Checked as code points: bytes 0x80 to 0x9F also occur inside multi-byte UTF-8 characters and
  // must not be replaced there.
  std::u32string cps = to_u32(text);
  for (char32_t& c : cps) {
    bool bad = c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' ||
               c == '|' || c <= 0x1F || (c >= 0x7F && c <= 0x9F);
    if (bad) c = '_';
  }
  // Trimmed after the replacement, so a leading space goes but a trailing tab has already become
  // "_" and stays.
  std::string out(trim(from_u32(cps)));
  return out.empty() ? "rec" : out;
}

}  // namespace qedrin::intake
