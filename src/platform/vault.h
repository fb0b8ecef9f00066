#pragma once
// Protected storage of credentials for the current user: a per-user secret key
// in a file only the user can read, values sealed with it. The sealed text
// starts with a marker, so a value stored in the clear is always told apart.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::platform {

// VEY_CC_VAULT_KEY_FILE when set and not blank, else qedrin/vault.key under
// $XDG_CONFIG_HOME or ~/.config. Never inside the runtime folder.
std::filesystem::path vault_key_path();

// True when `stored` is in the sealed form (it may still fail to open).
bool vault_is_sealed(std::string_view stored);

// Seals `plain`, creating the key file on first use. The error text never
// holds the value.
Result<std::string> vault_seal(std::string_view plain);

// The plain value of a sealed text; nothing when the key is missing or wrong or
// the text was damaged.
std::optional<std::string> vault_open(std::string_view sealed);

}  // namespace qedrin::platform
