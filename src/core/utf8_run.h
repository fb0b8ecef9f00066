#pragma once
// Runs of well-formed UTF-8, for readers and writers that copy whole runs.
#include <cstddef>
#include <string_view>

namespace qedrin {

// The length of the well-formed sequence at p[0] (1 to 4 bytes, `avail` of
// them readable), or 0 when it is ill-formed or cut short.
inline std::size_t well_formed_length(const unsigned char* p, std::size_t avail) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  const auto cont = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < avail && p[i] >= lo && p[i] <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80, hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80, hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(1, lo, hi) && cont(2, 0x80, 0xBF) && cont(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The length of the well-formed UTF-8 that starts at `pos`: the run ends at
// the first ill-formed sequence or at the end.
std::size_t valid_utf8_run(std::string_view bytes, std::size_t pos = 0);

}  // namespace qedrin
