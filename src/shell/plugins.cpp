/*
 * Answers a window's plugin call by looking up its key in the row table and running that row's
 * body with the shared environment.
 */
#include "shell/plugins.h"

#include <cctype>

#include "shell/plugin_table.h"

namespace qedrin::shell {

bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 200) return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '-' && c != '/' && c != ':' && c != '_') return false;
  return true;
}

PluginHandler make_plugin_handler(PluginEnv env) {
  return [env = std::move(env)](PluginCall call, app::ReplyFn reply) {
    const PluginRow* row = find_plugin_row(call.key);
    // A missing row and a row without a body get the same answer.
    if (!row || !row->body) return reply(app::ReplyError{"이 환경에서는 아직 쓸 수 없는 기능입니다: " + call.key});
    row->body(env, call, reply);
  };
}

}  // namespace qedrin::shell
