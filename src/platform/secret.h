#pragma once
#include <cstdint>
#include <string_view>

namespace qedrin::platform {

// Equal texts, compared in time that depends neither on where they differ
// nor on how long the shorter one is.
bool secret_equals(std::string_view a, std::string_view b);

// A uniform number below the bound from a cryptographic source, so that a
// code cannot be predicted from the moment it was issued.
std::uint32_t secure_uniform(std::uint32_t bound);

}  // namespace qedrin::platform
