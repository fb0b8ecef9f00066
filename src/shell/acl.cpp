/*
 * Answers permission questions from the plugin table alone: a key needs a row there and that row
 * then judges the window label, so an unknown key is refused for any window.
 */
#include "shell/acl.h"

#include "shell/plugin_table.h"

namespace qedrin::shell {

std::string acl_refusal_text(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

const std::vector<std::string>& acl_granted_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k;
    for (const auto& row : plugin_rows()) k.emplace_back(row.key);
    return k;
  }();
  return keys;
}

bool acl_allows(std::string_view key, std::string_view window_label) {
  const PluginRow* row = find_plugin_row(key);
  return row && row->window_allowed(window_label);
}

}  // namespace qedrin::shell
