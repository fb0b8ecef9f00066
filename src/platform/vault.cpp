/*
 * Encrypts short texts with a secret key kept in a per-user file and turns them back into plain
 * text. Sealing reads the key file or creates it, encrypts under a fresh random nonce and writes
 * the marker followed by base64. Opening reverses these steps but does not create a key, so
 * without the file it gives nothing. Both find the file through vault_key_path, so a change in the
 * environment variables it reads can leave older sealed values unreadable.
 */
#include "platform/vault.h"
#include "platform/fs.h"

#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <vector>

namespace qedrin::platform {
namespace {

constexpr std::string_view kMarker = "qvault1:";
constexpr int kB64 = sodium_base64_VARIANT_ORIGINAL;

using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Clears the key from memory on every path out.
struct KeyGuard {
  Key key{};
  ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

// Held over the whole read-or-create step, so two threads of this process do not both find the
// file missing. Between processes, the link in create_key settles who wins.
std::mutex& create_lock() {
  static std::mutex m;
  return m;
}

bool blank(const char* s) {
  if (s == nullptr) return true;
  for (; *s != '\0'; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r') return false;
  }
  return true;
}

std::string os_error(std::string_view what) {
  return "자격 증명 보호 실패: " + std::string(what) + ": " + std::strerror(errno);
}

// Reads exactly one key from the file; false when it is missing or malformed.
bool read_key(const std::filesystem::path& path, Key& key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  struct stat st {};
  // The size must match exactly, so a shorter or longer file is refused before a byte is read.
  // O_NOFOLLOW above has already refused a symbolic link in the last part of the path.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(key.size());
  if (ok) {
    std::size_t got = 0;
    while (got < key.size()) {
      const ssize_t n = ::read(fd, key.data() + got, key.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    ok = got == key.size();
  }
  ::close(fd);
  return ok;
}

// Creates the key file whole or not at all: the key goes to a private temporary
// file that is then linked into place, so a reader never sees half a key and
// two creators agree on one key.
Status create_key(const std::filesystem::path& path, Key& key) {
  std::error_code ec;
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    ec = create_private_folder(dir);
    if (ec) return err("자격 증명 보호 실패: " + dir.string() + ": " + ec.message());
  }
  randombytes_buf(key.data(), key.size());
  std::string tmp = path.string() + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(randombytes_random());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error(tmp));
  const bool written =
      write_all(fd, std::string_view(reinterpret_cast<const char*>(key.data()), key.size())) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written) {
    // The text is built before unlink, which may change errno.
    Status failed = err(os_error(tmp));
    ::unlink(tmp.c_str());
    return failed;
  }
  // link fails when the target exists, where rename would replace it and lose the key that earlier
  // values were sealed with.
  const int linked = ::link(tmp.c_str(), path.c_str());
  const int link_errno = errno;
  ::unlink(tmp.c_str());
  if (linked == 0) return ok_status();
  // Another creator came first, so its key replaces the one generated here. If the existing file
  // is malformed, read_key fails and the caller gets the link error; the file is left as it was.
  if (link_errno == EEXIST && read_key(path, key)) return ok_status();
  errno = link_errno;
  return err(os_error(path.string()));
}

}  // namespace

std::filesystem::path vault_key_path() {
  if (const char* over = std::getenv("VEY_CC_VAULT_KEY_FILE"); !blank(over)) {
    return std::filesystem::path(over);
  }
  std::filesystem::path base;
  // A relative XDG_CONFIG_HOME is passed over, since the key's place would then depend on the
  // working directory.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); !blank(xdg) && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); !blank(home)) {
    base = std::filesystem::path(home) / ".config";
  } else if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr) {
    base = std::filesystem::path(pw->pw_dir) / ".config";
  } else {
    base = std::filesystem::path("/tmp") / ("qedrin-" + std::to_string(::getuid()));
  }
  return base / "qedrin" / "vault.key";
}

bool vault_is_sealed(std::string_view stored) { return stored.substr(0, kMarker.size()) == kMarker; }

Result<std::string> vault_seal(std::string_view plain) {
  if (sodium_init() < 0) return err("자격 증명 보호 실패: 암호 라이브러리를 초기화할 수 없습니다");
  KeyGuard guard;
  const auto path = vault_key_path();
  {
    std::lock_guard<std::mutex> hold(create_lock());
    if (!read_key(path, guard.key)) {
      if (auto made = create_key(path, guard.key); !made.ok()) return err(made.error());
    }
  }
  // The layout is nonce, authentication tag, ciphertext. A 5-byte text takes 24 + 16 + 5 = 45
  // bytes, which become 60 base64 characters, or 68 with the marker.
  std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
  unsigned char* nonce = box.data();
  randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                        plain.size(), nonce, guard.key.data());
  std::string text(sodium_base64_encoded_len(box.size(), kB64), '\0');
  sodium_bin2base64(text.data(), text.size(), box.data(), box.size(), kB64);
  // The encoded length counts a closing NUL, which must not end up in the stored text.
  text.resize(std::strlen(text.c_str()));
  return std::string(kMarker) + text;
}

std::optional<std::string> vault_open(std::string_view sealed) {
  if (!vault_is_sealed(sealed) || sodium_init() < 0) return std::nullopt;
  const std::string_view b64 = sealed.substr(kMarker.size());
  if (b64.empty()) return std::nullopt;  // a bare marker holds nothing to open
  // Base64 decodes to fewer bytes than it has characters, so this size is enough; len then holds
  // the true count.
  std::vector<unsigned char> box(b64.size());
  std::size_t len = 0;
  if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr, kB64) != 0 ||
      len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) {
    return std::nullopt;
  }
  KeyGuard guard;
  if (!read_key(vault_key_path(), guard.key)) return std::nullopt;
  const unsigned char* nonce = box.data();
  // The tag is part of the cipher length: 45 decoded bytes leave 21 here and 5 for the plain text.
  // The length check above keeps both subtractions from wrapping.
  const std::size_t cipher_len = len - crypto_secretbox_NONCEBYTES;
  std::string plain(cipher_len - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                 cipher_len, nonce, guard.key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace qedrin::platform
