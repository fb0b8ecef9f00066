/*
 * Starts xdg-open on a web address, a folder or a start page written here. The two
 * open_with_system calls check the target first and differ in how long spawn_xdg_open waits for an
 * exit code. open_page_in_browser skips that check, which would refuse its target, a plain file.
 * It writes the page into a private folder, opens it and leaves the removal to a detached thread.
 */
#include "shell/system_open.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/fs.h"
#include "shell/start_codes.h"

extern char** environ;

namespace qedrin::shell {

namespace {
bool iequals_prefix(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}
}  // namespace

Status check_open_target(std::string_view target) {
  // Bytes from 0x80 up pass, so folder names in UTF-8 Korean are accepted.
  for (unsigned char c : target)
    if (c < 0x20 || c == 0x7f) return err("열 수 없는 주소입니다: 제어 문자가 들어 있습니다");
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!iequals_prefix(target, scheme)) continue;
    const auto rest = target.substr(scheme.size());
    if (rest.empty() || rest.front() == '/' || rest.find(' ') != std::string_view::npos)
      return err("열 수 없는 웹 주소입니다: " + std::string(target));
    return ok_status();
  }
  const std::filesystem::path p(target);
  std::error_code ec;
  // Demanding an absolute path also keeps a target that starts with "-" from reaching xdg-open as
  // an option. With `ec`, a path that cannot be examined counts as no folder instead of throwing.
  if (p.is_absolute() && std::filesystem::is_directory(p, ec)) return ok_status();
  return err("웹 주소(http, https)나 있는 폴더만 열 수 있습니다: " + std::string(target));
}

namespace {

// `wait_for`: how long to wait for the opener's own verdict. An opener that
// finds no program for the target says so by its exit code within moments;
// one still running then has handed the target over.
Status spawn_xdg_open(const std::string& target, std::chrono::milliseconds wait_for = {}) {
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return err(std::string("xdg-open을 실행할 수 없습니다: ") + std::strerror(rc));
  const auto until = std::chrono::steady_clock::now() + wait_for;
  // The body runs at least once, so a zero wait still makes one check. Otherwise it polls about
  // every 20 ms until `until`, blocking the caller meanwhile.
  do {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok_status();
      // A death by signal is reported the way shells do it: signal 15 gives 143.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return err("열 수 있는 프로그램을 찾지 못했습니다 (xdg-open 종료 코드 " + std::to_string(code) + ")");
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (true);
  // The opener is still running and counts as success. Someone must still wait for it, or it would
  // stay a zombie after it ends.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return ok_status();
}

std::string os_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// A folder only we can enter.
Result<std::filesystem::path> private_folder() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg && *xdg == '/') {
    std::filesystem::path dir = std::filesystem::path(xdg) / "qedrin";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(os_error("폴더를 만들 수 없습니다"));
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name fails the directory test. A
    // link or another user's folder leads to the temporary folder below; our own is set back to
    // 0700 in case it existed with a wider mode.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid()) {
      ::chmod(dir.c_str(), 0700);
      return dir;
    }
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "qedrin-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return err(os_error("임시 폴더를 만들 수 없습니다"));
  return std::filesystem::path(pattern);
}

}  // namespace

Status open_with_system(const std::string& target) {
  QEDRIN_TRY_STATUS(check_open_target(target));
  return spawn_xdg_open(target, std::chrono::seconds(2));
}

Status open_with_system_unchecked_result(const std::string& target) {
  QEDRIN_TRY_STATUS(check_open_target(target));
  return spawn_xdg_open(target);
}

std::string forwarding_page(std::string_view start_url) {
  std::string url;
  for (char c : start_url) {
    // One pass over the input, so the "&" of an added entity is not escaped again: "a&b" becomes
    // "a&amp;b".
    if (c == '&')
      url += "&amp;";
    else if (c == '"')
      url += "&quot;";
    else if (c == '<')
      url += "&lt;";
    else if (c == '>')
      url += "&gt;";
    else
      url += c;
  }
  // The link serves a browser that does not follow the refresh.
  return "<!doctype html>\n<meta charset=\"utf-8\">\n<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0;url=" +
         url +
         "\">\n<title>Qedrin 콜센터</title>\n"
         "<a href=\"" +
         url + "\">Qedrin 콜센터 열기</a>\n";
}

Status open_page_in_browser(const std::string& start_url) {
  auto dir = private_folder();
  if (!dir) return std::move(dir).take_error();
  static std::atomic<unsigned> serial{0};
  const auto file = *dir / ("start-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".html");
  // The process id and serial keep names apart within a run. O_EXCL makes a leftover file of the
  // same name an error instead of writing into it.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return err(os_error("시작 파일을 만들 수 없습니다"));
  const std::string page = forwarding_page(start_url);
  const bool written = platform::write_all(fd, page);
  ::close(fd);
  if (!written) {
    ::unlink(file.c_str());
    return err("시작 파일을 쓸 수 없습니다");
  }
  // No wait here: success means xdg-open started, not that a page appeared.
  if (auto opened = spawn_xdg_open(file.string()); !opened) {
    ::unlink(file.c_str());
    return opened;
  }
  // The start code inside is dead by then.
  std::thread([file, dir = *dir] {
    // The browser reads the file after this function has returned, so it cannot be removed at
    // once.
    std::this_thread::sleep_for(StartCodes::kLifetime);
    ::unlink(file.c_str());
    ::rmdir(dir.c_str());  // only once empty
  }).detach();
  return ok_status();
}

}  // namespace qedrin::shell
