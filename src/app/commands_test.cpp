// Commands for the black-box tests only (registered with QEDRIN_TEST_COMMANDS=1).
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/command_groups.h"
#include "core/events.h"

namespace qedrin::app {

void register_test_commands(CommandTable& t) {
  // A long asynchronous command: sleeps on the blocking pool.
  t.async_blocking("test_sleep", args(arg_i64("ms")), [](std::int64_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms > 0 ? ms : 0));
    return ms;
  });
  t.sync("test_echo", args(arg_text("text")), [](std::string text) { return text; });
  t.async("test_echo_async", args(arg_text("text")), [](std::string text) { return text; });
  // A raw byte reply, like the audio of a call.
  t.sync("test_bytes", args(arg_text("text")),
         [](const std::string& text) { return ReplyBytes{std::vector<std::uint8_t>(text.begin(), text.end())}; });
  // A burst of engine output lines, as a long batch sends them (the page's log benchmark).
  t.sync("test_log_burst", args(arg_i64("count")), [](std::int64_t count) {
    for (std::int64_t i = 1; i <= count; ++i)
      emit_event("pipeline-log", nlohmann::ordered_json{{"label", "whisper"}, {"line", std::to_string(i) + "번째 줄"}});
    return count;
  });
  t.sync("test_fail", args(arg_text("text")), [](std::string text) -> Status { return err(std::move(text)); });
}

}  // namespace qedrin::app
