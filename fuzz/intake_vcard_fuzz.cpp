// The vCard reader must accept any bytes; every number it keeps is in display form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "intake/vcard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto cards = qedrin::intake::read_vcards(bytes);
  if (!cards.ok()) return 0;
  for (const auto& card : *cards) {
    for (const auto& number : card.numbers) {
      if (number.size() < 7 || number.size() > 13) std::abort();
      if (number.find_first_not_of("0123456789-") != std::string::npos) std::abort();
    }
  }
  return 0;
}
