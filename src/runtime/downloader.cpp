/*
 * Downloads runtime files over HTTP, checks them against their SHA-256 and unpacks archives. For
 * the runtime list, download_runtime_body takes the items in order: it checks paths and digest,
 * skips a file that already matches, and otherwise has download_item fetch it into a part file
 * that is renamed once complete. Only then is the digest compared and a zip extracted. A
 * broken-off transfer keeps its part file, and the next run resumes from its length.
 * download_to_file is the plain variant, with size and time limits but neither resume nor digest.
 */
#include "runtime/downloader.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "core/events.h"
#include "platform/durable.h"
#include "platform/fs.h"
#include "platform/runtime_dir.h"
#include "runtime/http_fetch.h"
#include "runtime/runtime_paths.h"

namespace qedrin::runtime {
namespace fs = std::filesystem;

RunFlag DOWNLOAD_RUNNING{0};
RunFlag DOWNLOAD_CANCEL{0};
const RunKind DOWNLOAD_RUN{DOWNLOAD_RUNNING, &DOWNLOAD_CANCEL, kDownloadAlreadyRunning};
// Only raises the flag. The running download notices it between items and around its requests, and
// then ends with kCancelled.
void cancel_download() { set_flag(DOWNLOAD_CANCEL); }
namespace {

constexpr size_t kBlock = 65536;

std::string errno_text(int e) { return std::strerror(e); }

// Owns one descriptor and closes it on every way out. Copying is disabled because two owners would
// close the same number twice. open does not close an earlier descriptor, so use one object per
// file.
class Fd {
 public:
  Fd() = default;
  ~Fd() { close(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  bool open(const fs::path& p, int flags) {
    fd_ = ::open(p.c_str(), flags | O_CLOEXEC, 0600);
    return fd_ >= 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Reset so that the destructor does nothing after an explicit close; by then the system may
    // have given the same number to another file.
    fd_ = -1;
  }
  int get() const { return fd_; }
  // Writes all bytes; on failure keeps the error text and answers false.
  bool write(const char* p, size_t n, std::string& error) {
    if (platform::write_all(fd_, std::string_view(p, n))) return true;
    error = errno_text(errno);
    return false;
  }
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

std::chrono::steady_clock::time_point now_of(const DownloadContext& ctx) {
  return ctx.now ? ctx.now() : std::chrono::steady_clock::now();
}

void emit(const DownloadContext& ctx, const nlohmann::ordered_json& payload) {
  if (ctx.emit) {
    ctx.emit("dl-progress", payload);
  } else {
    emit_event("dl-progress", payload);
  }
}

nlohmann::ordered_json progress(const DownloadItem& item, std::string_view stage, uint64_t downloaded, uint64_t total,
                                uint64_t index, uint64_t count, std::optional<std::string_view> message) {
  nlohmann::ordered_json j;
  j["key"] = item.key;
  j["label"] = item.label;
  j["stage"] = stage;
  j["downloaded"] = downloaded;
  j["total"] = total;
  j["index"] = index;
  j["count"] = count;
  // The key is present even without a message, as JSON null.
  j["message"] = message ? nlohmann::ordered_json(*message) : nlohmann::ordered_json(nullptr);
  return j;
}

bool cancelled(const DownloadContext& ctx) { return ctx.cancel && ctx.cancel->load(); }

// The bytes are on disk before the name replaces an older file, and the name
// before the file counts as downloaded.
Status rename_into_place(const fs::path& from, const fs::path& to) {
  if (std::error_code flushed = platform::make_durable(from)) return err(flushed.message());
  std::error_code ec;
  fs::rename(from, to, ec);
  if (ec) return err(ec.message());
  if (std::error_code flushed = platform::make_durable(to)) return err(flushed.message());
  return ok_status();
}

// No answer, a status outside 2xx, or a body that broke off.
Status transfer_status(const GetOutcome& got) {
  if (!got.responded) return err(fmt::format("다운로드 실패: {}", got.error));
  // Looked at before got.error, so that a refused answer is reported by its HTTP status and not by
  // the text of the transfer that ended with it.
  if (got.status < 200 || got.status > 299) {
    return err(fmt::format("다운로드 응답 오류 HTTP {}", status_with_reason(got.status)));
  }
  if (!got.error.empty()) return err(got.error);
  return ok_status();
}

// required changes only the wording of the error. Null is rejected here in both cases; the caller
// passes over a null optional field before it gets this far.
Result<std::string> json_text(const nlohmann::json& j, const char* name, bool required) {
  if (!j.is_string()) {
    return err(fmt::format("invalid type for field `{}`: expected a string{}", name, required ? "" : " or null"));
  }
  return j.get<std::string>();
}

}  // namespace

Result<DownloadItem> download_item_from_json(const nlohmann::json& j) {
  // The order matters three times: it is the order of elements in the array form, the index into
  // kRequired, and the index used to fill the DownloadItem at the end.
  static constexpr const char* kFields[] = {"key", "label", "url", "dest_rel", "sha256", "kind", "extract_to"};
  static constexpr bool kRequired[] = {true, true, true, true, false, true, false};
  // A null pointer means the field is absent. The pointers lead into j, so no text is copied until
  // its type has been checked.
  std::vector<const nlohmann::json*> values(7, nullptr);
  if (j.is_array()) {
    if (j.size() != 7)
      return err(fmt::format("invalid length {}, expected struct DownloadItem with 7 elements", j.size()));
    for (size_t i = 0; i < 7; ++i) values[i] = &j[i];
  } else if (j.is_object()) {
    // Looks up the known names only, so extra keys in the object are ignored.
    for (size_t i = 0; i < 7; ++i) {
      auto it = j.find(kFields[i]);
      if (it != j.end()) values[i] = &*it;
    }
  } else {
    return err("invalid type: expected struct DownloadItem");
  }
  std::string texts[7];
  std::optional<std::string> optional_texts[7];
  for (size_t i = 0; i < 7; ++i) {
    const nlohmann::json* v = values[i];
    if (kRequired[i]) {
      if (!v) return err(fmt::format("missing field `{}`", kFields[i]));
      auto t = json_text(*v, kFields[i], true);
      if (!t) return err(t.error());
      texts[i] = std::move(*t);
    } else if (v && !v->is_null()) {
      auto t = json_text(*v, kFields[i], false);
      if (!t) return err(t.error());
      optional_texts[i] = std::move(*t);
    }
  }
  return DownloadItem{texts[0], texts[1], texts[2], texts[3], optional_texts[4], texts[5], optional_texts[6]};
}

Result<std::vector<DownloadItem>> download_items_from_json(const nlohmann::json& j) {
  if (!j.is_array()) return err("invalid type: expected a sequence of DownloadItem");
  std::vector<DownloadItem> items;
  for (const auto& e : j) {
    auto item = download_item_from_json(e);
    // One bad entry rejects the whole list, so a download never starts with part of it.
    if (!item) return err(item.error());
    items.push_back(std::move(*item));
  }
  return items;
}

fs::path part_path(const fs::path& dest) {
  fs::path p = dest;
  // Replaces the extension instead of adding one: models/a.bin becomes models/a.part.
  p.replace_extension("part");
  return p;
}

void emit_dl_stage(const DownloadContext& ctx, const DownloadItem& item, std::string_view stage, uint64_t index,
                   uint64_t count, std::optional<std::string_view> message) {
  // These stages have no byte count, so they report 1 of 1, which reads as full.
  emit(ctx, progress(item, stage, 1, 1, index, count, message));
}

Result<std::string> sha256_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(errno_text(errno ? errno : ENOENT));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);
  std::vector<char> buf(kBlock);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last block is usually short and sets the stream's fail bit, but gcount still tells how
    // many bytes arrived, so they are hashed before the loop ends.
    std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(md.get(), buf.data(), static_cast<size_t>(got));
  }
  // Reaching the end of the file is the normal way out of the loop; only a real read error sets
  // bad.
  if (in.bad()) return err(errno_text(errno ? errno : EIO));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md.get(), digest, &len);
  std::string hex;
  hex.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

// Folds only the expected digest to lower case, so "AB12" matches "ab12". The other side has to be
// lower case already, as sha256_file writes it.
bool digest_matches(std::string_view actual_lower, std::string_view expected) {
  if (actual_lower.size() != expected.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    char c = expected[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != actual_lower[i]) return false;
  }
  return true;
}

Status download_item(const DownloadContext& ctx, const DownloadItem& item, const fs::path& dest, uint64_t index,
                     uint64_t count) {
  std::error_code ec = platform::create_private_folder(dest.parent_path());
  if (ec) return err(ec.message());
  const fs::path part = part_path(dest);
  uint64_t offset = 0;
  // Bytes left by an earlier run become the starting offset. When there is no part file, ec is set
  // and the returned size is meaningless, so offset stays 0.
  if (auto sz = fs::file_size(part, ec); !ec) offset = sz;

  const uint64_t size = http_head_size(item.url, ctx.cancel);
  if (cancelled(ctx)) return err(std::string(kCancelled));
  // A size of 0 is treated as unknown. If the server names 1000 bytes and the part file holds
  // 1000, there is nothing left to request; the caller still compares the digest.
  if (size != 0 && size == offset) return rename_into_place(part, dest);

  Fd file;
  std::string file_error;
  uint64_t downloaded = 0;
  uint64_t total = 0;
  auto last = now_of(ctx);
  // Kept apart because on_head may set offset back to 0, while the 416 test below needs to know
  // whether a range was asked for.
  const uint64_t requested = offset;

  auto on_head = [&](long status) {
    if (status < 200 || status > 299) return false;
    // With 400 bytes on disk, a 206 appends from byte 400. A 200 carries the file from its start,
    // and appending that would put the first 400 bytes in twice.
    if (status != 206 && offset > 0) offset = 0;  // the server ignored the range
    int flags = O_WRONLY | O_CREAT | (offset > 0 ? O_APPEND : 0);
    if (!file.open(part, flags)) {
      file_error = errno_text(errno);
      return false;
    }
    // The file is opened without O_TRUNC, so a fresh start empties it here. Old bytes beyond the
    // end of a shorter new body would otherwise remain.
    if (offset == 0) (void)::ftruncate(file.get(), 0);
    // Without a size from the server the total is what was on disk at the start, at least 1.
    // Resuming at 400 gives 400 and a new file gives 1, so the reported total is never 0.
    total = size != 0 ? size : std::max<uint64_t>(offset, 1);
    downloaded = offset;
    last = now_of(ctx);
    return true;
  };
  auto on_data = [&](const char* p, size_t n) {
    if (!file.write(p, n, file_error)) return false;
    downloaded += n;
    auto t = now_of(ctx);
    // At most one event for each stretch of more than 200 ms, however small the blocks are that
    // arrive.
    if (std::chrono::duration_cast<std::chrono::milliseconds>(t - last).count() > 200) {
      emit(ctx, progress(item, "download", downloaded, total, index, count, std::nullopt));
      last = t;
    }
    return true;
  };

  GetOutcome got = http_get(item.url, requested, on_head, on_data, ctx.cancel);
  file.close();
  // A failed open or write makes the callbacks stop the transfer, so the disk's error is the real
  // cause and is reported ahead of the transfer's own.
  if (!file_error.empty()) return err(file_error);
  // A cancel that arrives after the body came in whole does not throw the file away; it takes
  // effect at the next check.
  if (cancelled(ctx) && (got.aborted_by_us || !got.error.empty())) return err(std::string(kCancelled));
  // 416 on a resumed request: the part file already holds the whole file.
  if (got.responded && got.status == 416 && requested > 0) return rename_into_place(part, dest);
  QEDRIN_TRY_STATUS(transfer_status(got));  // a broken-off body leaves the part file
  return rename_into_place(part, dest);
}

Status download_runtime_body(const std::vector<DownloadItem>& items, const fs::path& runtime_dir,
                             const DownloadContext& ctx) {
  const uint64_t count = items.size();
  for (uint64_t index = 0; index < count; ++index) {
    const DownloadItem& item = items[index];
    if (cancelled(ctx)) return err(std::string(kCancelled));
    // Both paths are checked before anything is fetched or written for this item, so a bad
    // extract_to is not discovered after a long download.
    auto dest_rel = checked_rel_path(item.dest_rel, false);
    if (!dest_rel) return err(std::string(kBadPath));
    std::optional<std::string> extract_rel;
    if (item.extract_to) {
      extract_rel = checked_rel_path(*item.extract_to, false);
      if (!extract_rel) return err(std::string(kBadPath));
    }
    // An item without a digest is refused before any request, since there would be nothing to
    // verify the file against.
    if (!item.sha256 || item.sha256->empty()) {
      return err(fmt::format("{}: 검증용 sha256 값이 없어 내려받지 않았습니다", item.label));
    }
    const std::string& expected = *item.sha256;
    const fs::path dest = join_rel(runtime_dir, *dest_rel);
    // A zip without extract_to is kept as a plain file and never unpacked.
    const bool is_zip = item.kind == "zip" && extract_rel.has_value();

    std::error_code ec;
    // Looks at the name itself, so a link whose target is gone counts as existing. Hashing it then
    // fails, and the item is downloaded as if it were not there.
    if (fs::exists(fs::symlink_status(dest, ec))) {
      auto have = sha256_file(dest);
      if (have && digest_matches(*have, expected)) {
        if (is_zip) {
          const fs::path target = join_rel(runtime_dir, *extract_rel);
          // Covers a run that ended after the archive was in place but before it was fully
          // unpacked: the download is skipped and only the extraction is done again.
          if (!extraction_complete(target)) {
            emit_dl_stage(ctx, item, "extract", index, count, std::nullopt);
            QEDRIN_TRY_STATUS(extract_zip(dest, target));
          }
        }
        emit_dl_stage(ctx, item, "done", index, count, kAlreadyInstalled);
        continue;
      }
    }

    QEDRIN_TRY_STATUS(download_item(ctx, item, dest, index, count));

    emit_dl_stage(ctx, item, "verify", index, count, std::nullopt);
    auto have = sha256_file(dest);
    if (!have) return err(have.error());
    if (!digest_matches(*have, expected)) {
      // The part file was renamed to dest, so removing dest leaves nothing to resume from, and the
      // next run fetches the item from byte 0.
      fs::remove(dest, ec);
      return err(fmt::format("{} 무결성 검증 실패(sha256 불일치)", item.label));
    }
    if (is_zip) {
      emit_dl_stage(ctx, item, "extract", index, count, std::nullopt);
      QEDRIN_TRY_STATUS(extract_zip(dest, join_rel(runtime_dir, *extract_rel)));
    }
    emit_dl_stage(ctx, item, "done", index, count, std::nullopt);
  }
  return ok_status();
}

Status download_runtime(const std::vector<DownloadItem>& items, const fs::path& runtime_dir,
                        const DownloadContext& ctx) {
  // The runtime folder is made first, so it exists even when the list is empty.
  std::error_code ec = platform::create_private_folder(runtime_dir);
  if (ec) return err(ec.message());
  return download_runtime_body(items, runtime_dir, ctx);
}

Result<std::string> download_runtime(const std::vector<DownloadItem>& items) {
  DownloadContext ctx;
  ctx.cancel = &DOWNLOAD_CANCEL;
  QEDRIN_TRY_STATUS(download_runtime(items, platform::resolve_runtime_dir(), ctx));
  return std::string("완료");
}

// Writes straight to dest with no part file, so after a failure dest may hold the beginning of the
// body. Use the file only when the status is ok.
Status download_to_file(const std::string& url, const fs::path& dest,
                        const std::function<void(uint64_t received)>& on_bytes, const FileLimits& limits) {
  std::error_code ec = platform::create_private_folder(dest.parent_path());
  if (ec) return err(ec.message());
  Fd file;
  std::string file_error;
  auto on_head = [&](long status) {
    if (status < 200 || status > 299) return false;
    if (!file.open(dest, O_WRONLY | O_CREAT | O_TRUNC)) {
      file_error = errno_text(errno);
      return false;
    }
    return true;
  };
  uint64_t received = 0;
  bool too_big = false;
  auto on_data = [&](const char* p, size_t n) {
    // Tested before writing, so the file never grows past the limit; 0 means no limit. With a
    // limit of 1000 and 900 received, a block of 100 is taken and one of 101 stops the transfer.
    if (limits.max_bytes > 0 && received + n > limits.max_bytes) {
      too_big = true;
      return false;
    }
    if (!file.write(p, n, file_error)) return false;
    received += n;
    if (on_bytes) on_bytes(received);
    return true;
  };
  // Always starts at byte 0 and gets no cancel flag, so cancel_download does not stop it;
  // limits.time is passed along to bound the request.
  GetOutcome got = http_get(url, 0, on_head, on_data, nullptr, limits.time);
  file.close();
  if (!file_error.empty()) return err(file_error);
  // This and the timeout have messages of their own, so they are tested before transfer_status,
  // which would report them in general terms. The shift by 20 turns bytes into whole MiB: 5242880
  // becomes 5.
  if (too_big) return err(fmt::format("파일이 너무 큽니다 (최대 {} MiB)", limits.max_bytes >> 20));
  if (got.timed_out) return err("서버가 제시간에 보내지 않아 받기를 멈췄습니다");
  return transfer_status(got);
}

}  // namespace qedrin::runtime
