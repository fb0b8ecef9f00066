#pragma once
// Text settings in app_settings. The four credential keys are kept sealed by
// the vault and handed back in plain only through get_setting.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::store {

// hf_token, remote_gpu_key, missed_token, remote_agent_key (exact case).
bool is_credential_key(std::string_view key);

// The stored value; nothing when the key has no row, its value is NULL, the
// statement fails or a sealed credential cannot be opened. An error only when
// the database cannot be opened.
Result<std::optional<std::string>> get_setting(Store& store, std::string_view key);
// The same with an unusable database read as "no value" (the page and the
// scheduler go on with their defaults).
std::optional<std::string> setting_or_none(Store& store, std::string_view key);

// Inserts or replaces the value, exactly as given (credentials sealed first,
// an empty value stored as it is).
Status set_setting(Store& store, std::string_view key, std::string_view value);

}  // namespace qedrin::store
