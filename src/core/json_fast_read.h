#pragma once
// The quick path of parse_strict and parse_lenient (see json_fast_read.cpp).
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/json.h"

namespace qedrin {

// The document the library's reader would build, or nullopt whenever this
// reader is not sure (errors included): then the library's reader must run.
std::optional<Json> read_json_fast(std::string_view text, bool reject_duplicates, std::size_t max_depth);

}  // namespace qedrin
