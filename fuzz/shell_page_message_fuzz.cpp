// One text message of the page socket: any bytes give a message or an error
// reply, never a crash or deep recursion; an accepted message has an id the
// page can match and a command name.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "shell/page_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = qedrin::shell::parse_page_message(text);
  if (auto* m = std::get_if<qedrin::shell::PageMessage>(&parsed)) {
    if (!m->id.is_number_integer() && !m->id.is_string()) std::abort();
    (void)qedrin::to_json_text(m->args);
  } else {
    const auto& e = std::get<qedrin::shell::PageMessageError>(parsed);
    if (e.text.empty() || !(e.id.is_null() || e.id.is_number_integer() || e.id.is_string())) std::abort();
  }
  return 0;
}
