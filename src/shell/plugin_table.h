#pragma once
// Every "plugin:…" command a window may call, one row each: its key, the
// windows allowed to call it and what answers it. The ACL is these rows.
#include <span>
#include <string_view>

#include "shell/plugins.h"

namespace qedrin::shell {

// Answers one call; the row has decoded nothing yet.
using PluginBody = void (*)(const PluginEnv& env, PluginCall& call, app::ReplyFn& reply);

struct PluginRow {
  std::string_view key;  // "plugin:event|listen"
  // Granted by the default permission sets but not built here: the call
  // passes the ACL and is answered that the feature is missing.
  PluginBody body = nullptr;
  // `main` and the consultation windows (`consult-*`) alike.
  bool (*window_allowed)(std::string_view label) = nullptr;
};

// Sorted by key.
std::span<const PluginRow> plugin_rows();
const PluginRow* find_plugin_row(std::string_view key);

}  // namespace qedrin::shell
