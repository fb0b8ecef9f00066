#pragma once
// The one capability: which "plugin:…" commands a window may call.
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::shell {

// "Command KEY not allowed by ACL"
std::string acl_refusal_text(std::string_view key);
// The granted keys ("plugin:dialog|open", …), sorted.
const std::vector<std::string>& acl_granted_keys();
// True when `key` is granted and `window_label` is `main` or matches `consult-*`.
bool acl_allows(std::string_view key, std::string_view window_label);

}  // namespace qedrin::shell
