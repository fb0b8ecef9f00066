#pragma once
// Named events to every open page. Lower layers emit through this; the shell
// installs the sink that broadcasts them.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace qedrin {

using EventSink = std::function<void(std::string_view event, const nlohmann::ordered_json& payload)>;

// Installs the process-wide sink (nullptr removes it). Thread-safe.
void set_event_sink(EventSink sink);
// Sends one event to every page; does nothing when no sink is installed.
void emit_event(std::string_view event, const nlohmann::ordered_json& payload);

}  // namespace qedrin
