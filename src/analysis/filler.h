#pragma once
// Filler-word counts of one transcript.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace qedrin::analysis {

// The filler words; their order breaks ties between equal counts.
inline constexpr std::string_view kFillerWords[] = {"음", "어", "그", "저기", "이제", "뭐", "좀", "아"};
inline constexpr std::size_t kFillerTopCount = 5;

struct FillerStats {
  std::vector<std::pair<std::string, std::uint64_t>> top;  // most frequent first
  std::uint64_t words = 0;
  std::uint64_t fillers = 0;
  double ratio = 0.0;
};

FillerStats count_fillers(std::string_view transcript);

// {"top":[["음",2]],"words":3,"fillers":2,"ratio":0.6666666666666666}
Json filler_stats_json(const FillerStats& s);

}  // namespace qedrin::analysis
