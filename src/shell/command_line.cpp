/*
 * Turns arguments and environment values into one ShellOptions in layers: defaults from the
 * session and build, then the port from the environment, then the arguments from left to right, so
 * a later source overrides an earlier one. The first bad value ends parsing with an error, even
 * after --help was seen.
 */
#include "shell/command_line.h"

#include <charconv>
#include <cstdlib>

#include "shell/app_context.h"

namespace qedrin::shell {

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is not a digit, so the end check is what refuses
  // "80x"; empty text fails through ec. 65536 still fits in unsigned and is caught here, where the
  // cast below would wrap it to 0.
  if (ec != std::errc() || p != text.data() + text.size() || value > 65535)
    return err("포트 번호가 올바르지 않습니다: " + std::string(text));
  return static_cast<std::uint16_t>(value);
}

bool has_desktop_session() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  return (display && *display) || (wayland && *wayland);
}

Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const char* env_port,
                                         bool desktop_session, bool native_built) {
  ShellOptions o;
  o.mode = !desktop_session ? WindowMode::headless : native_built ? WindowMode::native : WindowMode::browser;
  // An empty value counts as unset and leaves the default port. A bad one is an error even when a
  // valid --port follows.
  if (env_port && *env_port) {
    auto p = parse_port(env_port);
    if (!p) return std::move(p).take_error();
    o.port = *p;
  }
  const auto choose = [&o](WindowMode m) {
    o.mode = m;
    o.mode_given = true;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help") {
      o.action = ShellAction::help;
    } else if (a == "--version") {
      // Help wins in either order: --help overwrites version, while --version replaces only run.
      if (o.action == ShellAction::run) o.action = ShellAction::version;
    } else if (a == "--headless") {
      choose(WindowMode::headless);
    } else if (a == "--browser") {
      choose(WindowMode::browser);
    } else if (a == "--window") {
      if (!native_built) return err("이 프로그램은 창 모드 없이 빌드되었습니다 (--browser로 실행하세요)");
      choose(WindowMode::native);
    } else if (a == "--port" || a.starts_with("--port=")) {
      std::string value;
      if (a == "--port") {
        if (i + 1 >= args.size()) return err("--port 뒤에 포트 번호가 필요합니다");
        // Takes the next argument whatever it looks like, so in "--port --help" the text "--help"
        // goes to parse_port and is refused.
        value = args[++i];
      } else {
        // 7 is the length of "--port=": "--port=8080" leaves "8080", and a bare "--port=" leaves
        // empty text, which parse_port refuses.
        value = a.substr(7);
      }
      auto p = parse_port(value);
      if (!p) return std::move(p).take_error();
      o.port = *p;
    } else {
      return err("알 수 없는 옵션입니다: " + a + " (쓸 수 있는 옵션은 --help로 볼 수 있습니다)");
    }
  }
  return o;
}

std::string help_text() {
  return std::string("사용법: qedrin [옵션]\n") + kProductName + " " + kVersion +
         " — 통화 녹음을 이 컴퓨터에서 검색하고 분석합니다.\n"
         "\n"
         "옵션:\n"
         "  --window      프로그램 창으로 엽니다 (화면이 있을 때의 기본값)\n"
         "  --browser     기본 웹 브라우저에서 엽니다\n"
         "  --headless    창 없이 실행하고 접속 주소만 알려 줍니다 (화면이 없을 때의 기본값)\n"
         "  --port N      127.0.0.1의 포트 N에서 화면을 제공합니다 (기본값 47821, 0은 빈 포트)\n"
         "  --help        이 도움말을 보여 줍니다\n"
         "  --version     버전을 보여 줍니다\n"
         "\n"
         "환경 변수:\n"
         "  QEDRIN_PORT            --port와 같습니다 (--port가 우선합니다)\n"
         "  VEY_CC_RUNTIME_DIR     실행 폴더: 데이터베이스, 엔진, 모델 (기본값 ~/.local/share/Vey/callcenter/runtime)\n"
         "  VEY_CC_VAULT_KEY_FILE  저장된 비밀 값을 보호하는 키 파일\n"
         "  VEY_CC_BASE_PYTHON     화자 분리 환경을 만들 Python\n"
         "  VEY_CC_TORCH_INDEX     화자 분리 환경의 PyTorch 패키지 주소\n"
         "  VEY_CC_PIP_INDEX       화자 분리 환경의 패키지 주소\n"
         "  DISPLAY, WAYLAND_DISPLAY  화면이 있는지 판단합니다\n"
         "  XDG_DATA_HOME          창의 웹 데이터(" +
         kIdentifier +
         ")와 기본 실행 폴더가 놓이는 곳\n"
         "\n"
         "같은 실행 폴더로 이미 실행 중이면 새로 시작하지 않고 실행 중인 프로그램의 창을 앞으로 가져옵니다.\n";
}

}  // namespace qedrin::shell
