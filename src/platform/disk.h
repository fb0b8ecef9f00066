#pragma once
// Free disk space.
#include <cstdint>
#include <filesystem>

namespace qedrin::platform {

// Bytes available to this user on the volume holding `folder`; 0 when it
// cannot be read (a missing folder included).
uint64_t free_disk_bytes(const std::filesystem::path& folder);

// The folder whose volume the hardware report measures: LOCALAPPDATA when
// set, else the per-user data folder ($XDG_DATA_HOME, else
// $HOME/.local/share), else "/".
std::filesystem::path user_data_folder();

}  // namespace qedrin::platform
