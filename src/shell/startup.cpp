#include "shell/startup.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <thread>

#include "app/test_options.h"
#include "core/events.h"
#include "platform/runtime_dir.h"
#include "shell/app_context.h"
#include "shell/assets.h"
#include "shell/native/native_ui.h"
#include "shell/plugins.h"
#include "shell/restart.h"
#include "shell/single_instance.h"
#include "shell/start_codes.h"
#include "shell/system_open.h"
#include "shell/updates.h"

namespace qedrin::shell {

namespace {

constexpr const char* kRunFailure = "Qedrin 콜센터 실행 오류";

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
  // A program run without a window has nothing to bring forward.
  if (answer->value("mode", std::string()) == mode_name(WindowMode::headless)) {
    std::fprintf(stderr,
                 "%s: 같은 실행 폴더(%s)로 창 없이(--headless) 실행 중인 프로그램이 있어 화면을 열 수 없습니다. "
                 "실행 중인 프로그램의 주소: %s — 그 프로그램을 끝낸 뒤 다시 시작하세요.\n",
                 kRunFailure, runtime_dir.c_str(), address.c_str());
    return kStartupFailureCode;
  }
  std::printf("%s이(가) 이미 실행 중입니다 (%s). 실행 중인 프로그램을 앞으로 가져왔습니다.\n", kProductName,
              address.c_str());
  return 0;
}

// What one run holds from phase to phase.
struct Launch {
  ShellOptions options;
  std::string executable;
  app::TestOptions test;
  std::filesystem::path runtime_dir;
  InstanceLock lock;
  std::unique_ptr<HandoverChannel> channel;
  std::optional<KeptSession> kept;
  std::optional<AppContext> context;
  std::unique_ptr<NativeUi> ui;
  std::shared_ptr<WindowManager> windows;
  std::unique_ptr<Server> server;
  std::string secret;
  std::string token;
  std::atomic<bool> restart{false};
  std::atomic<int> exit_code{0};
};

using Phase = std::optional<int>;  // an exit code ends the run here
constexpr Phase go_on = std::nullopt;

int report_failure(const std::string& error) {
  std::fprintf(stderr, "%s: %s\n", kRunFailure, error.c_str());
  return kStartupFailureCode;
}

// One program per runtime folder, decided before anything opens the store.
Phase claim_runtime_folder(Launch& l) {
  l.runtime_dir = platform::resolve_runtime_dir();
  l.lock = take_instance_lock(l.runtime_dir);
  if (l.lock.outcome == InstanceLock::held) return hand_over_to_running(l.runtime_dir, l.options.mode);
  if (l.lock.outcome == InstanceLock::failed) return report_failure(l.lock.error);
  auto channel = HandoverChannel::bind(l.runtime_dir);
  if (channel)
    l.channel = std::move(*channel);
  else
    std::fprintf(stderr, "경고: %s (두 번째 실행이 이 프로그램을 찾지 못합니다)\n", channel.error().c_str());
  // Only the process that keeps running takes a restart's session over.
  l.kept = session_from_restart();
  return go_on;
}

Phase build_context(Launch& l) {
  auto context = build_context_on_thread();
  if (!context) {
    std::fprintf(stderr, "generated application context failed during creation: %s\n", context.error().c_str());
    return kStartupFailureCode;
  }
  l.context.emplace(std::move(*context));
  return go_on;
}

// Native windows when asked for or possible; without a mode flag a failure
// falls back to the browser.
Phase open_native_ui(Launch& l) {
  if (l.options.mode != WindowMode::native) return go_on;
  NativeUiOptions uo;
  uo.main_window = l.context->main_window;
  uo.data_dir = xdg_home("XDG_DATA_HOME", ".local/share") / kIdentifier;
  uo.cache_dir = xdg_home("XDG_CACHE_HOME", ".cache") / kIdentifier;
  uo.open_outside = open_with_system_unchecked_result;  // on the windows' own thread
  uo.on_last_closed = [&l] {
    if (l.server) l.server->stop_when_pages_gone(std::chrono::milliseconds(1500));
  };
  uo.main_entry = [&l] { return l.server ? web_view_entry_address(*l.server) : std::string(); };
  auto made = NativeUi::create(std::move(uo));
  if (made) {
    l.ui = std::move(*made);
  } else if (l.options.mode_given) {
    return report_failure(made.error());
  } else {
    std::fprintf(stderr, "창을 열 수 없어 브라우저로 엽니다: %s\n", made.error().c_str());
    l.options.mode = WindowMode::browser;
  }
  return go_on;
}

PluginEnv plugin_env(Launch& l) {
  // Lets the reply reach the page before the loop stops.
  const auto stop_soon = [&l] {
    std::thread([s = l.server.get()] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      s->stop();
    }).detach();
  };
  PluginEnv env;
  env.context = &*l.context;
  env.subscribe = [&l](std::uint64_t page, std::string event) { return l.server->subscribe(page, std::move(event)); };
  env.unsubscribe = [&l](std::uint64_t page, const std::string& event, std::uint64_t id) {
    return l.server->unsubscribe(page, event, id);
  };
  env.open_with_system = open_with_system;
  if (l.ui) {
    env.open_dialog = [ui = l.ui.get()](const PluginCall& call, app::ReplyFn reply) {
      const auto picker_options =
          call.args.is_object() && call.args.contains("options") && call.args["options"].is_object()
              ? call.args["options"]
              : nlohmann::ordered_json::object();
      ui->pick(call.window_label, picker_options,
               [reply](nlohmann::ordered_json path) { reply(app::ReplyOk{std::move(path)}); });
    };
  }
  env.updater = std::make_shared<update::Updater>(updater_config(*l.context, l.executable));
  env.restart = [&l, stop_soon] {
    l.restart = true;
    stop_soon();
  };
  env.exit = [&l, stop_soon](int code) {
    l.exit_code = code;
    stop_soon();
  };
  return env;
}

Phase start_server(Launch& l, ShellSetup& setup) {
  l.windows = std::make_shared<WindowManager>(l.options.mode);
  ServerOptions so;
  so.port = l.kept ? l.kept->port : l.options.port;
  so.secret = l.kept ? l.kept->secret : make_session_secret();
  so.token = l.kept ? l.kept->token : make_session_secret();
  l.secret = so.secret;
  l.token = so.token;
  so.context = &*l.context;
  so.dispatch = std::move(setup.dispatch);
  if (l.test.commands) {
    // The black-box tests need more than one start address per run.
    so.dispatch = [inner = std::move(so.dispatch), &l](app::CommandRequest req, app::ReplyFn reply) {
      if (req.name == "test_start_url") {
        reply(app::ReplyOk{l.server->start_url()});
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
  so.plugins = make_plugin_handler(plugin_env(l));
  so.file_scope = std::move(setup.file_scope);
  so.windows_for_page = [windows = l.windows](std::uint64_t page) { return windows->for_page(page); };
  so.handle_signals = true;
  // Long enough for a memo saved as its window closes.
  so.abandon_commands_after = std::chrono::milliseconds(1000);
  auto server = Server::create(std::move(so));
  if (!server) return report_failure(server.error());
  l.server = std::move(*server);
  Server* s = l.server.get();
  l.windows->attach(s);
  set_event_sink([s](std::string_view event, const nlohmann::ordered_json& payload) { s->broadcast(event, payload); });
  return go_on;
}

std::string origin_of(const Server& server) { return "http://127.0.0.1:" + std::to_string(server.port()); }

// A second start asks us to come forward (or only where we answer).
void answer_second_starts(Launch& l) {
  if (!l.channel) return;
  l.channel->serve([s = l.server.get(), ui = l.ui.get(), mode = l.options.mode,
                    origin = origin_of(*l.server)](const nlohmann::ordered_json& req) {
    nlohmann::ordered_json answer = {{"ok", true}, {"address", origin + "/"}, {"mode", mode_name(mode)}};
    if (req.value("cmd", std::string()) != "show") return answer;
    if (mode == WindowMode::native) {
      ui->present_main();
    } else if (mode == WindowMode::browser) {
      if (auto opened = open_page_in_browser(*s); !opened) answer = {{"ok", false}, {"error", opened.error()}};
    }
    return answer;
  });
}

// Ready: the main window first, then the setup hook. Only headless prints
// the start address: in browser mode it goes to the browser through a file.
Phase open_first_page(Launch& l, const ShellHooks& hooks) {
  Server& server = *l.server;
  const bool headless = l.options.mode == WindowMode::headless;
  const std::string shown = headless ? server.start_url() : origin_of(server) + "/";
  std::printf("%s %s 주소: %s\n", kProductName, kVersion, shown.c_str());
  // The black-box tests of the windowed modes need a session of their own.
  if (l.test.commands && !headless) std::printf("시험용 시작 주소: %s\n", server.start_url().c_str());
  std::fflush(stdout);
  if (l.options.mode == WindowMode::browser && !l.kept) {
    if (auto opened = open_page_in_browser(server); !opened) {
      std::fprintf(stderr, "Failed to setup app: %s\n", opened.error().c_str());
      return kStartupFailureCode;
    }
  }
  if (l.ui) {
    l.windows->attach_native(l.ui.get());
    l.ui->open_main(origin_of(server), web_view_entry_address(server));
  }
  try {
    if (hooks.on_setup) hooks.on_setup();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed to setup app: %s\n", e.what());
    return kStartupFailureCode;
  }
  return go_on;
}

void run_until_exit(Launch& l) {
  if (!l.ui) return l.server->run();
  // The GTK loop owns the main thread; the server runs beside it, and
  // whichever ends first ends the other.
  std::thread serving([&l] {
    l.server->run();
    l.ui->quit();
  });
  l.ui->run();
  l.server->stop();
  serving.join();
}

// Exit: only the exit hook is waited for.
void run_exit_hook(const ShellHooks& hooks) {
  set_event_sink(nullptr);
  try {
    if (hooks.on_exit) hooks.on_exit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "종료 정리 중 오류: %s\n", e.what());
  }
  std::fflush(nullptr);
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

  Launch l;
  l.options = *options;
  l.executable = own_executable();
  l.test = app::test_options_from_environment();
  if (auto code = claim_runtime_folder(l)) return *code;
  if (setup.hooks.on_start) setup.hooks.on_start();
  for (auto phase : {build_context, open_native_ui})
    if (auto code = phase(l)) return *code;
  if (auto code = start_server(l, setup)) return *code;
  answer_second_starts(l);
  if (auto code = open_first_page(l, setup.hooks)) return *code;
  run_until_exit(l);
  run_exit_hook(setup.hooks);
  if (l.restart) {
    l.server->release_port();  // the new process binds it again
    exec_anew(l.executable, argv, {l.server->port(), l.secret, l.token});
    std::_Exit(1);
  }
  // Commands still running and their threads end with the process.
  std::_Exit(l.exit_code);
}

}  // namespace qedrin::shell
