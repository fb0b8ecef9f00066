#pragma once
// Opening a web address or a folder with the system's default handler.
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::shell {

// Only http(s) addresses and folders that exist may be opened: anything else
// (files, other schemes) could run a program.
Status check_open_target(std::string_view target);
// Checks, then hands the target to xdg-open without a shell and without waiting.
Status open_with_system(const std::string& target);

}  // namespace qedrin::shell
