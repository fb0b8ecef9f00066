#pragma once
// Consultation windows: one caller's history beside the main window.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/window_host.h"
#include "core/result.h"
#include "core/url.h"

namespace qedrin::app {

// Keeps window labels and addresses unique within the process.
extern std::atomic<std::uint64_t> CONSULT_SEQ;

// The ASCII letters and digits of `text`, in order; "x" when none remain.
std::string sanitize_label_part(std::string_view text);

// Label, title, address and size of the window with sequence number `seq`.
// An empty text counts as present; nothing is trimmed.
WindowSpec consultation_window_spec(const std::optional<std::string>& phone,
                                    const std::optional<std::string>& contact_name, std::uint64_t seq);

// Takes the next sequence number and asks `windows` for the window.
Status open_consultation_window(WindowHost* windows, const std::optional<std::string>& phone,
                                const std::optional<std::string>& contact_name);

// Open windows whose label begins with "consult-".
std::uint64_t count_consultation_windows(const WindowHost* windows);

}  // namespace qedrin::app
