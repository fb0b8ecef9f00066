// The lenient reader takes any bytes without deep recursion; what it accepts
// has no repeated keys left, so it writes back to a strictly readable text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = qedrin::parse_lenient(text);
  if (!doc.ok()) return 0;
  const std::string written = qedrin::to_json_text(*doc);
  auto again = qedrin::parse_strict(written, 64);
  if (!again.ok() || qedrin::to_json_text(*again) != written) std::abort();
  if (doc->is_object()) {
    for (const auto& [key, value] : doc->items()) {
      (void)qedrin::get_string(*doc, key);
      (void)qedrin::get_int64(*doc, key);
      (void)qedrin::get_double(*doc, key);
      (void)qedrin::get_bool(*doc, key);
      (void)value;
    }
  }
  return 0;
}
