#include "shell/startup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>

#include "core/events.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/plugins.h"
#include "shell/system_open.h"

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
                                         bool desktop_session) {
  ShellOptions o;
  o.mode = desktop_session ? WindowMode::browser : WindowMode::headless;
  if (env_port && *env_port) {
    auto p = parse_port(env_port);
    if (!p) return std::move(p).take_error();
    o.port = *p;
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--headless") {
      o.mode = WindowMode::headless;
    } else if (a == "--browser") {
      o.mode = WindowMode::browser;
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
      return err("알 수 없는 옵션입니다: " + a + " (쓸 수 있는 옵션: --headless, --browser, --port N)");
    }
  }
  return o;
}

int run_shell(int argc, char** argv, ShellSetup setup) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto options = parse_shell_options(args, std::getenv("QEDRIN_PORT"), has_desktop_session());
  if (!options) {
    std::fprintf(stderr, "%s: %s\n", kRunFailure, options.error().c_str());
    return 2;
  }

  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "generated application context failed during creation: %s\n", context.error().c_str());
    return kStartupFailureCode;
  }

  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};
  auto windows = std::make_shared<WindowManager>(options->mode);
  Server* server_ptr = nullptr;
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
  env.restart = [&restart, stop_soon] {
    restart = true;
    stop_soon();
  };
  env.exit = [&exit_code, stop_soon](int code) {
    exit_code = code;
    stop_soon();
  };

  ServerOptions so;
  so.port = options->port;
  so.secret = make_session_secret();
  so.context = &*context;
  so.dispatch = std::move(setup.dispatch);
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

  // Ready: the main window first, then the setup hook.
  const std::string url = (*server)->start_url();
  std::printf("%s %s 주소: %s\n", kProductName, kVersion, url.c_str());
  std::fflush(stdout);
  if (options->mode == WindowMode::browser) {
    if (auto opened = open_with_system(url); !opened) {
      std::fprintf(stderr, "Failed to setup app: %s\n", opened.error().c_str());
      return kStartupFailureCode;
    }
  }
  try {
    if (setup.hooks.on_setup) setup.hooks.on_setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    return kStartupFailureCode;
  }

  (*server)->run();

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
    execv("/proc/self/exe", argv);
    std::fprintf(stderr, "%s: 다시 시작하지 못했습니다: %s\n", kRunFailure, std::strerror(errno));
    std::fflush(stderr);
    std::_Exit(1);
  }
  // Commands still running and their threads end with the process.
  std::_Exit(exit_code);
}

}  // namespace qedrin::shell
