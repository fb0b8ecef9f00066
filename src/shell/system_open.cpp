#include "shell/system_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <filesystem>
#include <thread>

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
  if (p.is_absolute() && std::filesystem::is_directory(p, ec)) return ok_status();
  return err("웹 주소(http, https)나 있는 폴더만 열 수 있습니다: " + std::string(target));
}

Status open_with_system(const std::string& target) {
  QEDRIN_TRY_STATUS(check_open_target(target));
  std::string program = "xdg-open";
  char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return err(std::string("xdg-open을 실행할 수 없습니다: ") + std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return ok_status();
}

}  // namespace qedrin::shell
