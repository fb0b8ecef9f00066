/*
 * Keeps one process-wide event sink behind a mutex and forwards emitted events to it.
 */
#include "core/events.h"

#include <memory>
#include <mutex>

namespace qedrin {
namespace {
std::mutex g_sink_mutex;
std::shared_ptr<const EventSink> g_sink;
}  // namespace

void set_event_sink(EventSink sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = sink ? std::make_shared<const EventSink>(std::move(sink)) : nullptr;
}

void emit_event(std::string_view event, const nlohmann::ordered_json& payload) {
  std::shared_ptr<const EventSink> sink;
  {
    // Copying the pointer under the lock lets the sink run unlocked and outlive a concurrent
    // replacement.
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  if (sink) (*sink)(event, payload);
}

}  // namespace qedrin
