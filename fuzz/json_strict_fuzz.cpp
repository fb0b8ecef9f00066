// The strict reader takes any bytes; what it accepts writes back and reads
// again to the same text, and the lenient reader accepts it too.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = qedrin::parse_strict(text, 32);
  if (!doc.ok()) {
    if (doc.error().empty()) std::abort();
    return 0;
  }
  const std::string written = qedrin::to_json_text(*doc);
  auto again = qedrin::parse_strict(written, 32);
  if (!again.ok() || qedrin::to_json_text(*again) != written) std::abort();
  auto lenient = qedrin::parse_lenient(text, 32);
  if (!lenient.ok() || qedrin::to_json_text(*lenient) != written) std::abort();
  return 0;
}
