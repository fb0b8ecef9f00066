#include "intake/playback_scope.h"

#include "core/utf8.h"
#include "intake/recording_types.h"
#include "intake/scan.h"
#include "platform/fs.h"
#include "store/call_features.h"
#include "store/settings.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& folder, const fs::path& file) {
  std::error_code ec;
  fs::path root = fs::canonical(folder, ec);
  if (ec || root.empty()) return false;
  auto r = root.begin(), f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (f == file.end() || *r != *f) return false;
  }
  return f != file.end();
}

// On a read-only connection: the lookup reads every call's row (the stream
// path has no index), which under the writer's lock held up every command
// that writes or reads there, for as long as a playback request lasted.
bool known_to_a_call(store::Store& db, const std::string& path) {
  auto known = db.read([&](store::Database& conn) { return store::call_uses_file(conn, path); });
  return known.ok() && *known;
}

// Folders only yield recordings, not contacts or other files kept there.
bool in_recording_folders(store::Store& db, const fs::path& path) {
  std::string ext = path.extension().string();
  if (ext.size() < 2 || !is_recording_extension(ascii_lower(ext.substr(1)))) return false;
  if (auto archive = resolve_archive_dir(db); archive.ok() && inside(*archive, path)) return true;
  auto recordings = store::get_setting(db, "recordings_folder");
  if (!recordings.ok() || !recordings->has_value() || trim(**recordings).empty()) return false;
  auto folder = platform::path_from_text(**recordings);
  return folder.ok() && inside(*folder, path);
}

}  // namespace

bool may_serve_recording(store::Store& db, const fs::path& path, const fs::path& asked) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec) || ec) return false;
  // The folders first: they are asked in a moment, the calls' files are not.
  if (in_recording_folders(db, path)) return true;
  if (known_to_a_call(db, path.string())) return true;
  if (asked.empty() || asked == path) return false;
  const fs::path target = fs::canonical(asked, ec);
  return !ec && target == path && known_to_a_call(db, asked.string());
}

bool may_serve_recording(const fs::path& path, const fs::path& asked) {
  return may_serve_recording(store::db_conn(), path, asked);
}

}  // namespace qedrin::intake
