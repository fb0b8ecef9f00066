// Unpacking of downloaded archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/durable.h"
#include "platform/fs.h"
#include "runtime/downloader.h"

namespace qedrin::runtime {
namespace fs = std::filesystem;
namespace {

uint32_t le32(const unsigned char* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const unsigned char* p) { return uint16_t(p[0] | p[1] << 8); }
uint64_t le64(const unsigned char* p) { return uint64_t(le32(p)) | uint64_t(le32(p + 4)) << 32; }

// Indexes (in central-directory order, which is libzip's order) of entries
// whose stored name holds a NUL byte. libzip hands names out as C strings,
// which would silently cut such a name short.
std::set<uint64_t> entries_with_nul(const fs::path& archive) {
  std::set<uint64_t> out;
  std::ifstream in(archive, std::ios::binary);
  if (!in) return out;
  in.seekg(0, std::ios::end);
  const uint64_t file_size = static_cast<uint64_t>(in.tellg());
  const uint64_t tail = std::min<uint64_t>(file_size, 65535 + 22);
  std::vector<unsigned char> buf(tail);
  in.seekg(static_cast<std::streamoff>(file_size - tail));
  in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(tail));
  if (!in) return out;
  int64_t eocd = -1;
  for (int64_t i = static_cast<int64_t>(tail) - 22; i >= 0; --i) {
    if (le32(&buf[i]) == 0x06054b50) {
      eocd = i;
      break;
    }
  }
  if (eocd < 0) return out;
  uint64_t entries = le16(&buf[eocd + 10]);
  uint64_t cd_size = le32(&buf[eocd + 12]);
  uint64_t cd_offset = le32(&buf[eocd + 16]);
  if ((entries == 0xFFFF || cd_offset == 0xFFFFFFFF || cd_size == 0xFFFFFFFF) && eocd >= 20 &&
      le32(&buf[eocd - 20]) == 0x07064b50) {
    uint64_t z64 = le64(&buf[eocd - 20 + 8]);
    unsigned char rec[56];
    in.seekg(static_cast<std::streamoff>(z64));
    in.read(reinterpret_cast<char*>(rec), sizeof rec);
    if (!in || le32(rec) != 0x06064b50) return out;
    entries = le64(rec + 32);
    cd_size = le64(rec + 40);
    cd_offset = le64(rec + 48);
  }
  if (cd_offset > file_size || cd_size > file_size - cd_offset) return out;
  std::vector<unsigned char> cd(cd_size);
  in.seekg(static_cast<std::streamoff>(cd_offset));
  in.read(reinterpret_cast<char*>(cd.data()), static_cast<std::streamsize>(cd_size));
  if (!in) return out;
  size_t pos = 0;
  for (uint64_t i = 0; i < entries && pos + 46 <= cd.size(); ++i) {
    if (le32(&cd[pos]) != 0x02014b50) break;
    size_t name_len = le16(&cd[pos + 28]);
    size_t extra_len = le16(&cd[pos + 30]);
    size_t comment_len = le16(&cd[pos + 32]);
    if (pos + 46 + name_len > cd.size()) break;
    if (std::memchr(&cd[pos + 46], 0, name_len) != nullptr) out.insert(i);
    pos += 46 + name_len + extra_len + comment_len;
  }
  return out;
}

// The entry's name as a relative path with '/' separators, or nothing when
// it is absolute, carries a drive prefix or climbs with "..".
std::optional<std::string> enclosed_name(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  if (name.empty() || name.front() == '/') return std::nullopt;
  if (name.size() >= 2 && name[1] == ':') return std::nullopt;
  std::string out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

struct ZipCloser {
  void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

fs::path extraction_marker(const fs::path& target) {
  fs::path t = target;
  if (!t.has_filename()) t = t.parent_path();
  return t.parent_path() / ("." + t.filename().string() + ".unpacking");
}

bool extraction_complete(const fs::path& target) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(extraction_marker(target), ec))) return false;
  fs::directory_iterator it(target, ec);
  return !ec && it != fs::directory_iterator();
}

Status extract_zip(const fs::path& archive, const fs::path& target) {
  {
    std::ifstream probe(archive, std::ios::binary);
    if (!probe) return err(std::strerror(errno ? errno : ENOENT));
  }
  int zerr = 0;
  std::unique_ptr<zip_t, ZipCloser> z(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!z) {
    zip_error_t e;
    zip_error_init_with_code(&e, zerr);
    std::string text = zip_error_strerror(&e);
    zip_error_fini(&e);
    return err(fmt::format("압축 열기 실패: {}", text));
  }
  std::error_code ec = platform::create_private_folder(target);
  if (ec) return err(ec.message());
  const fs::path marker = extraction_marker(target);
  {
    const int m = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (m < 0) return err(std::strerror(errno));
    ::close(m);
  }
  // The marker is on disk before the first file, and every file and folder
  // before it goes: a power cut never leaves a half unpacked folder unmarked.
  if (std::error_code flushed = platform::make_durable(marker)) return err(flushed.message());
  std::set<fs::path> folders{target};
  // Every folder from `rel` up to the target, whose entries name what is below.
  auto note_folders = [&](fs::path rel) {
    for (; !rel.empty() && folders.insert(target / rel).second; rel = rel.parent_path()) {
    }
  };
  const std::set<uint64_t> nul_names = entries_with_nul(archive);
  const zip_int64_t n = zip_get_num_entries(z.get(), 0);
  std::vector<char> buf(65536);
  for (zip_int64_t i = 0; i < n; ++i) {
    const auto idx = static_cast<zip_uint64_t>(i);
    std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(z.get(), idx, 0));
    if (!f) return err(zip_strerror(z.get()));
    const char* raw = zip_get_name(z.get(), idx, ZIP_FL_ENC_RAW);
    if (!raw || nul_names.count(idx)) continue;
    const std::string raw_name = raw;
    auto rel = enclosed_name(raw_name);
    if (!rel) continue;
    mode_t mode = 0;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z.get(), idx, 0, &opsys, &attr) == 0 && opsys == ZIP_OPSYS_UNIX) {
      mode = static_cast<mode_t>(attr >> 16);
    }
    if (S_ISLNK(mode)) continue;  // never make links from archive entries
    const fs::path path = rel->empty() ? target : target / *rel;
    const char last = raw_name.back();
    if (last == '/' || last == '\\' || S_ISDIR(mode)) {
      ec = platform::create_private_folder(path);
      if (ec) return err(ec.message());
      note_folders(*rel);
      continue;
    }
    if (rel->empty()) continue;
    ec = platform::create_private_folder(path.parent_path());
    if (ec) return err(ec.message());
    note_folders(fs::path(*rel).parent_path());
    const mode_t file_mode = (mode & 0111) ? 0700 : 0600;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, file_mode);
    if (fd < 0) return err(std::strerror(errno));
    bool ok = true;
    std::string error;
    while (true) {
      zip_int64_t got = zip_fread(f.get(), buf.data(), buf.size());
      if (got < 0) {
        error = zip_file_strerror(f.get());
        ok = false;
        break;
      }
      if (got == 0) break;
      if (!platform::write_all(fd, std::string_view(buf.data(), static_cast<size_t>(got)))) {
        error = std::strerror(errno);
        ok = false;
        break;
      }
    }
    if (ok) ::fchmod(fd, file_mode);
    if (ok && ::fdatasync(fd) != 0) {
      error = std::strerror(errno);
      ok = false;
    }
    ::close(fd);
    if (!ok) return err(error);
  }
  for (const fs::path& dir : folders)
    if (std::error_code flushed = platform::flush_folder(dir)) return err(flushed.message());
  fs::remove(marker, ec);
  if (std::error_code flushed = platform::flush_folder(marker.parent_path())) return err(flushed.message());
  return ok_status();
}

}  // namespace qedrin::runtime
