#include "shell/startup.h"

#include <limits.h>
#include <linux/close_range.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "core/events.h"
#include "platform/runtime_dir.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/native/native_ui.h"
#include "shell/plugins.h"
#include "shell/single_instance.h"
#include "shell/start_codes.h"
#include "shell/system_open.h"
#include "shell/updates.h"

namespace qedrin::shell {

namespace {

constexpr const char* kRunFailure = "Qedrin 콜센터 실행 오류";

Result<std::uint16_t> parse_port(std::string_view text) {
  unsigned value = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || p != text.data() + text.size() || value > 65535)
    return err("포트 번호가 올바르지 않습니다: " + std::string(text));
  return static_cast<std::uint16_t>(value);
}

struct ContextSlot {
  std::optional<Result<AppContext>> result;
};

void* context_thread_main(void* arg) {
  auto* slot = static_cast<ContextSlot*>(arg);
  try {
    auto assets = load_assets(embedded_files(), embedded_script_hash());
    if (!assets) {
      slot->result.emplace(std::move(assets).take_error());
      return nullptr;
    }
    slot->result.emplace(build_app_context(std::move(*assets)));
  } catch (const std::exception& e) {
    slot->result.emplace(err(e.what()));
  }
  return nullptr;
}

// The context is built on its own thread with an 8 MiB stack, whatever the caller's stack size.
Result<AppContext> build_context_on_thread() {
  ContextSlot slot;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8u << 20);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_main, &slot);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::fflush(stderr);
    std::_Exit(kStartupFailureCode);
  }
  pthread_join(thread, nullptr);
  if (!slot.result) return err("no result");
  return std::move(*slot.result);
}

}  // namespace

bool has_desktop_session() {
  const char* display = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (display && *display) || (wayland && *wayland);
}

Result<ShellOptions> parse_shell_options(const std::vector<std::string>& args, const char* env_port,
                                         bool desktop_session, bool native_built) {
  ShellOptions o;
  o.mode = !desktop_session ? WindowMode::headless : native_built ? WindowMode::native : WindowMode::browser;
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
        value = args[++i];
      } else {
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

namespace {

const char* mode_name(WindowMode m) {
  switch (m) {
    case WindowMode::native:
      return "window";
    case WindowMode::browser:
      return "browser";
    case WindowMode::headless:
      break;
  }
  return "headless";
}

std::filesystem::path xdg_home(const char* variable, const char* fallback) {
  if (const char* v = std::getenv(variable); v && *v == '/') return v;
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / fallback;
  return std::filesystem::temp_directory_path() / fallback;
}

// The one place where a page opens in the browser: on a fresh start address.
Status open_page_in_browser(const Server& server) { return shell::open_page_in_browser(server.start_url()); }

// How the native web view gets its session: it loads a start address, which
// answers with the cookie and leads on to the page, so the page never sees it.
std::string web_view_entry_address(const Server& server) { return server.start_url(); }

// Our own executable, resolved now: after an update has replaced the file,
// /proc/self/exe names the old, deleted one.
std::string own_executable() {
  char buf[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "/proc/self/exe";
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// A restart keeps the port and the session, so open pages reconnect and
// reload: both go to the new process through an inherited pipe, never its
// command line.
constexpr const char* kRestartFdVariable = "QEDRIN_RESTART_FD";

struct KeptSession {
  std::uint16_t port = 0;
  std::string secret;
  std::string token;  // the page keeps it in its storage across the reload
};

void carry_session_over_restart(const KeptSession& kept) {
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string text = std::to_string(kept.port) + " " + kept.secret + " " + kept.token;
  if (write(fds[1], text.data(), text.size()) == static_cast<ssize_t>(text.size())) {
    setenv(kRestartFdVariable, std::to_string(fds[0]).c_str(), 1);
  } else {
    close(fds[0]);
  }
  close(fds[1]);
}

std::optional<KeptSession> session_from_restart() {
  const char* fd_text = std::getenv(kRestartFdVariable);
  if (!fd_text) return std::nullopt;
  const int fd = std::atoi(fd_text);
  unsetenv(kRestartFdVariable);
  if (fd <= 2) return std::nullopt;
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < 4096) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  const auto blank = text.find(' ');
  const auto second = blank == std::string::npos ? blank : text.find(' ', blank + 1);
  if (second == std::string::npos || blank + 1 >= second || second + 1 >= text.size()) return std::nullopt;
  auto port = parse_port(std::string_view(text).substr(0, blank));
  if (!port) return std::nullopt;
  return KeptSession{*port, text.substr(blank + 1, second - blank - 1), text.substr(second + 1)};
}

// Another program holds the runtime folder: hand it our request and end.
int hand_over_to_running(const std::filesystem::path& runtime_dir, WindowMode mode) {
  const bool headless = mode == WindowMode::headless;
  auto answer = hand_over(runtime_dir, {{"cmd", headless ? "where" : "show"}});
  if (!answer) {
    std::fprintf(stderr, "%s: 같은 실행 폴더(%s)로 이미 실행 중인 프로그램이 있지만 연결할 수 없습니다: %s\n",
                 kRunFailure, runtime_dir.c_str(), answer.error().c_str());
    return kStartupFailureCode;
  }
  const std::string address = answer->value("address", std::string());
  if (headless) {
    std::fprintf(stderr,
                 "%s: 같은 실행 폴더(%s)로 이미 실행 중입니다. 실행 중인 프로그램의 주소: %s\n"
                 "두 프로그램이 같은 기록을 함께 처리하지 않도록 새로 시작하지 않았습니다.\n",
                 kRunFailure, runtime_dir.c_str(), address.c_str());
    return kStartupFailureCode;
  }
  if (answer->value("ok", false) != true) {
    std::fprintf(stderr, "%s: 실행 중인 프로그램이 화면을 열지 못했습니다: %s\n", kRunFailure,
                 answer->value("error", std::string()).c_str());
    return kStartupFailureCode;
  }
  std::printf("%s이(가) 이미 실행 중입니다 (%s). 실행 중인 프로그램을 앞으로 가져왔습니다.\n", kProductName,
              address.c_str());
  return 0;
}

}  // namespace

int run_shell(int argc, char** argv, ShellSetup setup) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_shell_options(args, std::getenv("QEDRIN_PORT"), has_desktop_session(), native_windows_built());
  if (!options) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, options.error().c_str());
    return 2;
  }
  if (options->action == ShellAction::help) {
    std::fputs(help_text().c_str(), stdout);
    return 0;
  }
  if (options->action == ShellAction::version) {
    std::printf("%s %s\n", kProductName, kVersion);
    return 0;
  }
  const std::string executable = own_executable();

  // One program per runtime folder, decided before anything opens the store.
  const std::filesystem::path runtime_dir = platform::resolve_runtime_dir();
  const InstanceLock lock = take_instance_lock(runtime_dir);
  if (lock.outcome == InstanceLock::held) return hand_over_to_running(runtime_dir, options->mode);
  if (lock.outcome == InstanceLock::failed) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, lock.error.c_str());
    return kStartupFailureCode;
  }
  auto channel = HandoverChannel::bind(runtime_dir);
  if (!channel)
    std::fprintf(stderr, "경고: %s (두 번째 실행이 이 프로그램을 찾지 못합니다)\n", channel.error().c_str());
  const std::optional<KeptSession> kept_session = session_from_restart();

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "generated application context failed during creation: %s\n", context.error().c_str());
    return kStartupFailureCode;
  }

  std::unique_ptr<NativeUi> ui;
  Server* server_ptr = nullptr;
  if (options->mode == WindowMode::native) {
    NativeUiOptions uo;
    uo.main_window = context->main_window;
    uo.data_dir = xdg_home("XDG_DATA_HOME", ".local/share") / kIdentifier;
    uo.cache_dir = xdg_home("XDG_CACHE_HOME", ".cache") / kIdentifier;
    uo.open_outside = open_with_system;
    uo.on_main_closed = [&server_ptr] {
      if (server_ptr) server_ptr->stop();
    };
    auto made = NativeUi::create(std::move(uo));
    if (made) {
      ui = std::move(*made);
    } else if (options->mode_given) {
      std::fprintf(stderr, "%s: %s\n", kRunFailure, made.error().c_str());
      return kStartupFailureCode;
    } else {
      std::fprintf(stderr, "창을 열 수 없어 브라우저로 엽니다: %s\n", made.error().c_str());
      options->mode = WindowMode::browser;
    }
  }

  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};
  auto windows = std::make_shared<WindowManager>(options->mode);
  // Lets the reply reach the page before the loop stops.
  const auto stop_soon = [&server_ptr] {
    std::thread([s = server_ptr] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      s->stop();
    }).detach();
  };

  PluginEnv env;
  env.context = &*context;
  env.subscribe = [&server_ptr](std::uint64_t page, std::string event) {
    return server_ptr->subscribe(page, std::move(event));
  };
  env.unsubscribe = [&server_ptr](std::uint64_t page, const std::string& event, std::uint64_t id) {
    return server_ptr->unsubscribe(page, event, id);
  };
  env.open_with_system = open_with_system;
  if (ui) {
    env.open_dialog = [ui = ui.get()](const PluginCall& call, app::ReplyFn reply) {
      const auto picker_options =
          call.args.is_object() && call.args.contains("options") && call.args["options"].is_object()
              ? call.args["options"]
              : nlohmann::ordered_json::object();
      ui->pick(call.window_label, picker_options,
               [reply](nlohmann::ordered_json path) { reply(app::ReplyOk{std::move(path)}); });
    };
  }
  env.updater = std::make_shared<update::Updater>(updater_config(*context, executable));
  env.restart = [&restart, stop_soon] {
    restart = true;
    stop_soon();
  };
  env.exit = [&exit_code, stop_soon](int code) {
    exit_code = code;
    stop_soon();
  };

  ServerOptions so;
  so.port = kept_session ? kept_session->port : options->port;
  so.secret = kept_session ? kept_session->secret : make_session_secret();
  so.token = kept_session ? kept_session->token : make_session_secret();
  const std::string secret = so.secret;
  const std::string token = so.token;
  so.context = &*context;
  so.dispatch = std::move(setup.dispatch);
  const char* test_flag = std::getenv("QEDRIN_TEST_COMMANDS");
  const bool test_commands = test_flag && std::string_view(test_flag) == "1";
  if (test_commands) {
    // The black-box tests need more than one start address per run.
    so.dispatch = [inner = std::move(so.dispatch), &server_ptr](app::CommandRequest req, app::ReplyFn reply) {
      if (req.name == "test_start_url") {
        reply(app::ReplyOk{server_ptr->start_url()});
        return true;
      }
      // Start codes age as if {seconds} had passed.
      if (req.name == "test_advance_clock" && req.args.value("seconds", nlohmann::ordered_json()).is_number_integer()) {
        advance_start_code_clock(std::chrono::seconds(req.args["seconds"].get<std::int64_t>()));
        reply(app::ReplyOk{nullptr});
        return true;
      }
      return inner(std::move(req), std::move(reply));
    };
  }
  so.plugins = make_plugin_handler(std::move(env));
  so.file_scope = std::move(setup.file_scope);
  so.windows_for_page = [windows](std::uint64_t page) { return windows->for_page(page); };
  so.handle_signals = true;
  auto server = Server::create(std::move(so));
  if (!server) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, server.error().c_str());
    return kStartupFailureCode;
  }
  server_ptr = server->get();
  windows->attach(server_ptr);
  set_event_sink([server_ptr](std::string_view event, const nlohmann::ordered_json& payload) {
    server_ptr->broadcast(event, payload);
  });
  const std::string origin = "http://127.0.0.1:" + std::to_string(server_ptr->port());

  // A second start asks us to come forward (or only where we answer).
  if (channel) {
    (*channel)->serve([server_ptr, ui = ui.get(), mode = options->mode, origin](const nlohmann::ordered_json& req) {
      nlohmann::ordered_json answer = {{"ok", true}, {"address", origin + "/"}, {"mode", mode_name(mode)}};
      if (req.value("cmd", std::string()) != "show") return answer;
      if (mode == WindowMode::native) {
        ui->present_main();
      } else if (mode == WindowMode::browser) {
        if (auto opened = open_page_in_browser(*server_ptr); !opened)
          answer = {{"ok", false}, {"error", opened.error()}};
      }
      return answer;
    });
  }

  // Ready: the main window first, then the setup hook. Only headless prints
  // the start address: in browser mode it goes to the browser through a file.
  const std::string url = (*server)->start_url();
  const std::string shown =
      options->mode == WindowMode::headless ? url : "http://127.0.0.1:" + std::to_string((*server)->port()) + "/";
  std::printf("%s %s 주소: %s\n", kProductName, kVersion, shown.c_str());
  // The black-box tests of the windowed modes need a session of their own.
  if (test_commands && options->mode != WindowMode::headless)
    std::printf("시험용 시작 주소: %s\n", (*server)->start_url().c_str());
  std::fflush(stdout);
  if (options->mode == WindowMode::browser && !kept_session) {
    if (auto opened = open_page_in_browser(**server); !opened) {
      std::fprintf(stderr, "Failed to setup app: %s\n", opened.error().c_str());
      return kStartupFailureCode;
    }
  }
  if (ui) {
    windows->attach_native(ui.get());
    ui->open_main(origin, web_view_entry_address(**server));
  }
  try {
    if (setup.hooks.on_setup) setup.hooks.on_setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    return kStartupFailureCode;
  }

  if (ui) {
    // The GTK loop owns the main thread; the server runs beside it, and
    // whichever ends first ends the other.
    std::thread serving([&server, &ui] {
      (*server)->run();
      ui->quit();
    });
    ui->run();
    (*server)->stop();
    serving.join();
  } else {
    (*server)->run();
  }

  // Exit: only the exit hook is waited for.
  set_event_sink(nullptr);
  try {
    if (setup.hooks.on_exit) setup.hooks.on_exit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "종료 정리 중 오류: %s\n", e.what());
  }
  std::fflush(nullptr);
  if (restart) {
    (*server)->release_port();  // the new process binds it again
    // Open connections and files must not live on, unread, in the new
    // process: pages would wait on them instead of reconnecting.
    close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    carry_session_over_restart({server_ptr->port(), secret, token});
    execv(executable.c_str(), argv);
    std::fprintf(stderr, "%s: 다시 시작하지 못했습니다: %s\n", kRunFailure, std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Commands still running and their threads end with the process.
  std::_Exit(exit_code);
}

}  // namespace qedrin::shell
