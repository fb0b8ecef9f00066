// The quick reader against the JSON library's own: for any bytes it either
// gives up or builds the very document the library builds (same types, same
// member order, same values).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/json_fast_read.h"
// Fuzz targets do not link the test support; this header stands alone.
#include "../tests/support/same_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  for (bool strict : {false, true}) {
    auto quick = qedrin::read_json_fast(in, strict, 64);
    if (!quick) continue;
    // The library's reader keeps the last value of a repeated key in the
    // first one's place, as the lenient reader does.
    const auto lib = qedrin::Json::parse(in.begin(), in.end(), nullptr, false);
    if (lib.is_discarded() || !qedrin::testing::same_document(*quick, lib)) std::abort();
    if (strict && !qedrin::parse_strict(in, 64).ok()) std::abort();
  }
  return 0;
}
