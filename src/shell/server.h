#pragma once
// The loopback HTTP + WebSocket server: the page, its assets, local files for
// playback, and one WebSocket per page for commands and events.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/command.h"
#include "app/window_host.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/local_files.h"

namespace qedrin::shell {

inline constexpr std::uint16_t kDefaultPort = 47821;

using Dispatcher = std::function<bool(app::CommandRequest, app::ReplyFn)>;

// A "plugin:…" request that passed the ACL.
struct PluginCall {
  std::string key;  // "plugin:event|listen"
  nlohmann::ordered_json args;
  std::string window_label;
  std::uint64_t page_id = 0;
};
using PluginHandler = std::function<void(PluginCall, app::ReplyFn)>;

struct ServerOptions {
  std::uint16_t port = kDefaultPort;  // 0: any free port
  std::string secret;                 // the session cookie's value
  std::string token;                  // the page's session token; empty: a random one
  const AppContext* context = nullptr;
  Dispatcher dispatch;
  PluginHandler plugins;
  FileScope file_scope;
  // The application handle handed to commands sent from one page.
  std::function<std::shared_ptr<app::WindowHost>(std::uint64_t page_id)> windows_for_page;
  std::size_t workers = 8;
  bool handle_signals = false;  // SIGINT/SIGTERM end run()
  // How long run() waits, once stopped, for commands still running before it
  // returns without them (the process then ends, and they with it); unset:
  // until they are done.
  std::optional<std::chrono::milliseconds> abandon_commands_after;
};

// What other parts of the shell may do with the open pages.
class PageChannel {
 public:
  virtual ~PageChannel() = default;
  virtual bool send_to_page(std::uint64_t page_id, const nlohmann::ordered_json& message) = 0;
  virtual std::vector<std::string> page_labels() const = 0;
};

class Server : public PageChannel {
 public:
  // Binds 127.0.0.1:port; fails with a Korean message when the port is taken.
  static Result<std::unique_ptr<Server>> create(ServerOptions options);
  ~Server() override;

  std::uint16_t port() const;
  // A fresh start address for one browser page: its code works once, for a
  // short while (StartCodes::kLifetime).
  std::string start_url() const;

  // Serves on the calling thread until stop().
  void run();
  // Thread-safe; run() returns soon after.
  void stop();
  // Stops once every page has gone, with what it asked answered (a page
  // holds itself while its commands run), or after `limit`: a window closed
  // sends its last save as it goes.
  void stop_when_pages_gone(std::chrono::milliseconds limit);
  // Closes the listening socket (after run() has returned).
  void release_port();

  // Sends an event to every page that listens to it.
  void broadcast(std::string_view event, const nlohmann::ordered_json& payload);
  std::uint64_t subscribe(std::uint64_t page_id, std::string event);
  bool unsubscribe(std::uint64_t page_id, const std::string& event, std::uint64_t subscription);

  bool send_to_page(std::uint64_t page_id, const nlohmann::ordered_json& message) override;
  std::vector<std::string> page_labels() const override;

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as hex.
std::string make_session_secret();

}  // namespace qedrin::shell
