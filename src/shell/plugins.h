#pragma once
// The shell's own "plugin:…" commands that the page uses, after the ACL.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/server.h"
#include "update/updater.h"

namespace qedrin::shell {

struct PluginEnv {
  const AppContext* context = nullptr;
  std::function<std::uint64_t(std::uint64_t page_id, std::string event)> subscribe;
  std::function<bool(std::uint64_t page_id, const std::string& event, std::uint64_t id)> unsubscribe;
  std::function<Status(const std::string& target)> open_with_system;
  // The system's file or folder chooser over the calling window; unset where
  // the page shows its own picker (browser and headless mode).
  std::function<void(const PluginCall& call, app::ReplyFn reply)> open_dialog;
  // Unset: the update commands answer that there is no updater.
  std::shared_ptr<update::Updater> updater;
  std::function<void()> restart;
  std::function<void(int code)> exit;
};

PluginHandler make_plugin_handler(PluginEnv env);

// Event names the page may subscribe to: letters, digits, "-", "/", ":", "_".
bool valid_event_name(std::string_view name);

}  // namespace qedrin::shell
