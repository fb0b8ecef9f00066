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
// Waits up to 2 s for the opener: one that finds no program for the target is
// a failure the caller hears of.
Status open_with_system(const std::string& target);
// Without waiting, for a window's own thread: a failure is not heard of.
Status open_with_system_unchecked_result(const std::string& target);

// Opens the page in the default browser without putting the start address on
// any command line (readable by every local user): writes a forwarding page,
// mode 0600, into a private folder of the user's runtime folder
// (XDG_RUNTIME_DIR, else a fresh 0700 folder under the temporary folder) and
// opens that file. The file is removed once the start address has expired.
Status open_page_in_browser(const std::string& start_url);
// A page that goes on to `start_url` at once (the address is ours: digits,
// letters, ":/?=#"): the start file's text, and what a start address answers.
std::string forwarding_page(std::string_view start_url);

}  // namespace qedrin::shell
