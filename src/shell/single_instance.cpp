/*
 * Keeps one program per runtime folder and lets a later start pass its request to the running one.
 * take_instance_lock decides by a file lock who is first; the holder binds a Unix socket in the
 * folder and serves it from a background thread, while another process reaches it through
 * hand_over. A connection carries one JSON request and one JSON answer, each ended by end of file
 * rather than by a length. bind must follow a won lock, since it removes whatever socket file is
 * there.
 */
#include "shell/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "app/guarded.h"
#include "core/json.h"
#include "platform/fs.h"

namespace qedrin::shell {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::string sys_error() { return std::strerror(errno); }

std::optional<sockaddr_un> socket_address(const fs::path& runtime_dir) {
  const std::string path = (runtime_dir / kHandoverSocketName).string();
  sockaddr_un addr{};
  // The path needs one more byte for its terminating NUL, so a length equal to the size of
  // sun_path is refused too.
  if (path.size() >= sizeof addr.sun_path) return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

// One JSON text per connection, ended by closing the write side.
bool write_all(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer ends its side. An error, a timeout or more than `limit` bytes (65536 by
// default) gives nothing, while a peer that closes without sending gives an empty string.
std::optional<std::string> read_all(int fd, std::size_t limit = 1u << 16) {
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    if (out.size() > limit) return std::nullopt;
  }
}

// Limits each single recv or send, not the whole exchange.
void set_timeouts(int fd, int seconds) {
  timeval tv{seconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

InstanceLock take_instance_lock(const fs::path& runtime_dir) {
  InstanceLock lock;
  (void)platform::create_private_folder(runtime_dir);  // a failure shows when the lock file cannot be made
  const std::string path = (runtime_dir / kLockFileName).string();
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    lock.error = "실행 폴더에 잠금 파일을 만들 수 없습니다 (" + path + "): " + sys_error();
    return lock;
  }
  // LOCK_NB returns at once when the lock is held elsewhere. A lock won here lasts as long as this
  // open descriptor, which is handed on in lock.fd.
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    lock.outcome = InstanceLock::acquired;
    lock.fd = fd;
    return lock;
  }
  const int e = errno;
  ::close(fd);
  if (e == EWOULDBLOCK) {
    lock.outcome = InstanceLock::held;
    return lock;
  }
  lock.error = "실행 폴더를 잠글 수 없습니다 (" + path + "): " + std::strerror(e) +
               ". 잠금을 지원하는 쓰기 가능한 폴더를 VEY_CC_RUNTIME_DIR로 지정하세요";
  return lock;
}

Result<std::unique_ptr<HandoverChannel>> HandoverChannel::bind(const fs::path& runtime_dir) {
  const auto addr = socket_address(runtime_dir);
  if (!addr) return err("실행 폴더 경로가 너무 길어 연결 통로를 만들 수 없습니다: " + runtime_dir.string());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return err("연결 통로를 만들 수 없습니다: " + sys_error());
  // We hold the lock, so a socket file left there is from a program that died.
  ::unlink(addr->sun_path);
  // Masking 0177 out of 0777 creates the socket file as 0600. The umask belongs to the whole
  // process, so it is put back right after bind.
  const mode_t old_mask = ::umask(0177);
  const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr);
  ::umask(old_mask);
  if (bound != 0 || ::listen(fd, 16) != 0) {
    const std::string why = sys_error();
    ::close(fd);
    return err("연결 통로를 열 수 없습니다 (" + std::string(addr->sun_path) + "): " + why);
  }
  return std::unique_ptr<HandoverChannel>(new HandoverChannel(fd));
}

HandoverChannel::~HandoverChannel() { ::close(fd_); }

void HandoverChannel::serve(Handler handler) {
  std::thread([fd = fd_, handler = std::move(handler)] {
    for (;;) {
      const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      ucred cred{};
      socklen_t len = sizeof cred;
      const bool same_user = ::getsockopt(peer, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
      if (same_user) {
        set_timeouts(peer, 5);
        const auto text = read_all(peer);
        // Unparsable text becomes a discarded value and a failed read becomes null; neither is an
        // object, so both get the invalid-request answer.
        const json request = text ? json::parse(*text, nullptr, false) : json();
        json answer;
        try {
          answer = request.is_object() ? handler(request) : json{{"ok", false}, {"error", "잘못된 요청입니다"}};
        } catch (...) {
          answer = json{{"ok", false}, {"error", app::internal_error_text(std::current_exception())}};
        }
        write_all(peer, dump_reply(answer));
      }
      ::close(peer);
    }
  }).detach();
}

Result<json> hand_over(const fs::path& runtime_dir, const json& request, std::chrono::milliseconds patience) {
  const auto addr = socket_address(runtime_dir);
  if (!addr) return err("실행 폴더 경로가 너무 깁니다: " + runtime_dir.string());
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return err("연결 통로를 만들 수 없습니다: " + sys_error());
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      set_timeouts(fd, 5);
      // The server reads to end of file before it answers, so without this shutdown both ends
      // would wait until a timeout.
      const bool sent = write_all(fd, request.dump()) && ::shutdown(fd, SHUT_WR) == 0;
      const auto text = sent ? read_all(fd) : std::nullopt;
      ::close(fd);
      if (!text) return err("실행 중인 프로그램이 응답하지 않습니다");
      json answer = json::parse(*text, nullptr, false);
      if (!answer.is_object()) return err("실행 중인 프로그램의 응답을 읽을 수 없습니다");
      return answer;
    }
    const std::string why = sys_error();
    ::close(fd);
    // Checked after an attempt, so even zero patience tries once. Trying again every 50 ms covers
    // a lock holder that has not bound its socket yet.
    if (std::chrono::steady_clock::now() >= deadline) return err("실행 중인 프로그램에 연결할 수 없습니다: " + why);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace qedrin::shell
