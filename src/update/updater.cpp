/*
 * Turns a manifest into an offer, and an offer into a replaced executable. check() fetches and
 * parses the manifest, stores a newer build's offer under a fresh rid and returns that rid;
 * download_and_install() looks the rid up, so a check on the same Updater must come first. An
 * install judges the signed comment, downloads into a hidden file beside the executable, verifies
 * it there and renames it over the target. mu_ guards the offers and the rid counter, and is not
 * held during network work; installing_ is claimed before an install does anything else.
 */
#include "update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/run_flags.h"
#include "platform/durable.h"
#include "runtime/downloader.h"
#include "runtime/http_fetch.h"

namespace qedrin::update {

namespace fs = std::filesystem;

namespace {

// 1 MiB. A longer manifest fails the check; it is not cut to size.
constexpr std::size_t kManifestLimit = 1 << 20;

std::string errno_text(int e) { return std::strerror(e); }

// An empty file beside `target` under a name of our own; removed again
// unless released.
class SideFile {
 public:
  static Result<SideFile> make(const fs::path& target) {
    // In the target's own folder, so the later rename stays on one file system. For /opt/app the
    // template is /opt/.app.update-XXXXXX, and mkostemp writes the chosen name back into this
    // string.
    std::string name = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
      return err("업데이트 파일을 프로그램 폴더(" + target.parent_path().string() +
                 ")에 둘 수 없습니다: " + errno_text(errno));
    ::close(fd);
    // The open descriptor is not needed: download, verification and rename all go by path.
    return SideFile(name);
  }
  // Cleared by hand because a moved-from path has an unspecified value; if it kept the name, its
  // destructor would delete the file the new owner holds.
  SideFile(SideFile&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  SideFile& operator=(SideFile&&) = delete;
  ~SideFile() {
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  explicit SideFile(fs::path p) : path_(std::move(p)) {}
  fs::path path_;
};

// Side files an install left when the program ended under it (ended by the
// window's close, a crash, a logout): nothing else removes them, and each is
// up to the artefact's limit. Only those older than any download may last are
// ours to remove; a younger one may be another copy's install under way.
void remove_abandoned_side_files(const fs::path& target, std::chrono::seconds older_than) {
  const std::string prefix = "." + target.filename().string() + ".update-";
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(target.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // mkostemp fills in exactly six characters, so for an executable named app, .app.update-a1B2c3
    // matches and .app.update-old does not.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    // One error code per entry: a file that cannot be examined is skipped, while an error in ec
    // ends the walk.
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    const auto changed = fs::last_write_time(it->path(), fe);
    if (!fe && now - changed > older_than) fs::remove(it->path(), fe);
  }
}

}  // namespace

Result<std::string> fetch_text(const std::string& url, std::size_t limit, const runtime::GetLimits& time) {
  std::string body;
  bool too_big = false;
  long status = 0;
  auto on_head = [&](long s) {
    status = s;
    return s >= 200 && s <= 299;
  };
  auto on_data = [&](const char* p, std::size_t n) {
    // Tested before appending, so body never grows past limit. With a limit of 10 and 8 bytes
    // held, a chunk of 2 still fits and a chunk of 3 is refused whole.
    if (body.size() + n > limit) {
      too_big = true;
      return false;
    }
    body.append(p, n);
    return true;
  };
  const runtime::GetOutcome got = runtime::http_get(url, 0, on_head, on_data, nullptr, time);
  if (got.timed_out) return err("서버가 제시간에 응답하지 않았습니다");
  if (!got.responded) return err(got.error.empty() ? "응답이 없습니다" : got.error);
  // Status and size are tested before got.error, so that a stop asked for by our own callbacks is
  // reported by its cause and not as a general transfer error.
  if (status < 200 || status > 299) return err("HTTP " + runtime::status_with_reason(status));
  if (too_big) return err("응답이 너무 큽니다");
  if (!got.error.empty()) return err(got.error);
  return body;
}

Status replace_file(const fs::path& fresh, const fs::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return err(target.string() + ": " + errno_text(errno));
  // mkostemp creates files with mode 0600, so without this step the new program could not be
  // executed.
  if (::chmod(fresh.c_str(), st.st_mode & 07777) != 0) return err(fresh.string() + ": " + errno_text(errno));
  // The content must reach the disk before the name points at it; otherwise a power loss after the
  // rename could leave the executable's name on a partial file.
  if (auto ec = platform::make_durable(fresh)) return err(fresh.string() + ": " + ec.message());
  if (::rename(fresh.c_str(), target.c_str()) != 0) return err(target.string() + ": " + errno_text(errno));
  // Installed either way: a failed flush of the folder cannot undo the rename.
  (void)platform::make_durable(target);
  return ok_status();
}

// "1.4.0" and "p" give "qedrin 1.4.0 p". The install compares this text byte for byte with the
// signed comment, so spacing and order must not change on one side alone.
std::string signed_build_comment(std::string_view version, std::string_view platform) {
  return "qedrin " + std::string(version) + " " + std::string(platform);
}

Updater::Updater(UpdaterConfig config) : config_(std::move(config)) {}

Result<nlohmann::ordered_json> Updater::check() {
  // Parsed before the fetch, so a malformed configured version fails without a request. A leading
  // "v" is refused here.
  auto current = parse_version(config_.current_version);
  if (!current) return err(current.error());
  auto text = fetch_text(config_.endpoint, kManifestLimit, {config_.limits.check, config_.limits.stall});
  if (!text) return err("업데이트 정보를 받지 못했습니다: " + text.error());
  auto offer = parse_manifest(*text, config_.platform);
  if (!offer) return err(offer.error());
  // Never the same version and never a downgrade.
  if (compare_versions(offer->version, *current) <= 0) return nlohmann::ordered_json(nullptr);
  // Locked only after the fetch, so a slow server does not hold up an install that looks up its
  // offer.
  std::lock_guard lock(mu_);
  const std::uint64_t rid = next_rid_++;
  const auto text_or_null = [](const std::string& s) {
    return s.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s);
  };
  // Built before the offer is moved into the map, because it still reads the offer's texts.
  nlohmann::ordered_json answer = {{"rid", rid},
                                   {"currentVersion", config_.current_version},
                                   {"version", offer->version_text},
                                   {"date", text_or_null(offer->date)},
                                   {"body", text_or_null(offer->notes)}};
  offers_.emplace(rid, std::move(*offer));
  return answer;
}

Status Updater::download_and_install(std::uint64_t rid, const std::function<void(std::uint64_t)>& on_bytes) {
  auto claim = claim_run(installing_, nullptr, kInstallRunning);
  if (!claim) return err(claim.error());
  Offer offer;
  {
    std::lock_guard lock(mu_);
    auto it = offers_.find(rid);
    if (it == offers_.end()) return err("업데이트 정보가 없습니다. 업데이트를 다시 확인해 주세요");
    // Copied so the lock is not held through the download. The entry stays in the map, so the same
    // rid can be tried again after a failed install.
    offer = it->second;
  }
  auto key = parse_public_key(config_.public_key);
  if (!key) return err("업데이트 검증 열쇠가 잘못되었습니다: " + key.error());
  // The signature covers its comment, and the comment names the build: a
  // genuine signature of an older or another platform's build is no install.
  // Judged before the download, which it would only waste.
  const auto untrusted = [](const std::string& why) {
    return err("업데이트 파일을 믿을 수 없어 설치하지 않았습니다: " + why);
  };
  if (auto comment = verify_comment(offer.signature, *key); !comment) return untrusted(comment.error());
  const std::string wanted = signed_build_comment(offer.version_text, config_.platform);
  // Compared only after verify_comment succeeded: before that, the comment is just text from the
  // manifest.
  if (offer.signature.trusted_comment != wanted)
    return untrusted("서명은 다른 판의 파일에 대한 것입니다 (서명: \"" + offer.signature.trusted_comment +
                     "\", 필요: \"" + wanted + "\")");
  // With the default limits the threshold is 30 minutes + 30 seconds + 1 minute, so 31 minutes 30
  // seconds since the last write.
  remove_abandoned_side_files(config_.executable,
                              std::chrono::duration_cast<std::chrono::seconds>(config_.limits.download) +
                                  config_.limits.stall + std::chrono::minutes(1));
  // From here on, each early return removes the side file, partial download included, through its
  // destructor.
  auto side = SideFile::make(config_.executable);
  if (!side) return err(side.error());
  const runtime::FileLimits limits{{config_.limits.download, config_.limits.stall}, config_.limits.max_artefact_bytes};
  if (auto got = runtime::download_to_file(offer.url, side->path(), on_bytes, limits); !got)
    return err("업데이트 파일을 받지 못했습니다: " + got.error());
  if (auto verified = verify_file(side->path(), offer.signature, *key); !verified) return untrusted(verified.error());
  if (auto placed = replace_file(side->path(), config_.executable); !placed)
    return err("업데이트를 설치하지 못했습니다: " + placed.error());
  // The rename has used up the side name; releasing it keeps the destructor from removing whatever
  // might carry that name later.
  side->release();
  return ok_status();
}

}  // namespace qedrin::update
