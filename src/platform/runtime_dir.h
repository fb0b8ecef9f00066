#pragma once
// The runtime folder: the one place that holds the database, engines, models,
// the speaker-separation environment and scratch files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qedrin::platform {

// VEY_CC_RUNTIME_DIR when set, valid UTF-8 and not blank (taken as is,
// untrimmed); otherwise Vey/callcenter/runtime under the per-user data folder
// ($XDG_DATA_HOME, else $HOME/.local/share), else under the temporary folder.
// Reads the environment on every call and creates nothing.
std::filesystem::path resolve_runtime_dir();

// The runtime folder as UTF-8 text, ill-formed bytes replaced by U+FFFD.
std::string runtime_dir_text();

// A relative path the page sends into the runtime folder, with '\' turned into
// '/'; nothing when it is empty, absolute, holds ':' or a NUL, or has a ".."
// part, so it can never name something outside the folder.
std::optional<std::string> runtime_relative_path(std::string_view rel);

}  // namespace qedrin::platform
