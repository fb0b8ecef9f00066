/*
 * Counts the words of a transcript and how many of them are fillers. count_fillers decodes the
 * text to code points and takes it line by line; spoken_text removes the time stamp and speaker
 * label, and each remaining word, stripped of outer punctuation, is compared with the filler
 * table. The tallies are ranked at the end, and filler_stats_json gives the result its JSON form.
 */
#include "analysis/filler.h"

#include <algorithm>
#include <array>

#include "core/utf8.h"

namespace qedrin::analysis {

namespace {

// These are stripped only from the ends of a word: "음..." counts as 음, while "음...음" stays one
// word and matches no filler.
bool is_edge_char(char32_t c) {
  switch (c) {
    case U'!':
    case U'"':
    case U'\'':
    case U'(':
    case U')':
    case U',':
    case U'.':
    case U':':
    case U'?':
    case U'[':
    case U']':
    case U'~':
    case U'\u00B7':
    case U'\u2026':
    case U'\u3001':
    case U'\u3002':
      return true;
    default:
      return false;
  }
}

std::u32string_view trim_u32(std::u32string_view s) {
  while (!s.empty() && is_unicode_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_unicode_space(s.back())) s.remove_suffix(1);
  return s;
}

// The spoken part of one transcript line: after a bracketed time prefix,
// and after a speaker label 화자N when one follows that prefix.
std::u32string_view spoken_text(std::u32string_view line) {
  if (!line.empty() && line.front() == U'[') {
    if (auto close = line.find(U']'); close != std::u32string_view::npos) {
      std::u32string_view rest = trim_u32(line.substr(close + 1));
      if (auto colon = rest.find(U": "); colon != std::u32string_view::npos) {
        std::u32string_view label = rest.substr(0, colon);
        // "[00:12] 화자1: 음 네" gives "음 네". Only the first two characters of the label are tested;
        // with another label the text after the bracket is kept whole.
        if (!label.empty() && label.substr(0, 2) == U"화자") return rest.substr(colon + 2);
      }
      return rest;
    }
  }
  return trim_u32(line);
}

}  // namespace

FillerStats count_fillers(std::string_view transcript) {
  constexpr std::size_t n_fillers = std::size(kFillerWords);
  std::array<std::uint64_t, n_fillers> tally{};
  FillerStats stats;
  std::u32string text = to_u32(transcript);
  std::u32string_view all(text);
  while (!all.empty()) {
    std::size_t nl = all.find(U'\n');
    std::u32string_view line = all.substr(0, nl);
    // The last line may lack a line break; npos + 1 would wrap to 0 and start the same text over
    // without end.
    all = nl == std::u32string_view::npos ? std::u32string_view{} : all.substr(nl + 1);
    if (!line.empty() && line.back() == U'\r') line.remove_suffix(1);
    std::u32string_view spoken = spoken_text(line);
    std::size_t i = 0;
    while (i < spoken.size()) {
      while (i < spoken.size() && is_unicode_space(spoken[i])) ++i;
      std::size_t j = i;
      while (j < spoken.size() && !is_unicode_space(spoken[j])) ++j;
      std::u32string_view word = spoken.substr(i, j - i);
      i = j;
      while (!word.empty() && is_edge_char(word.front())) word.remove_prefix(1);
      while (!word.empty() && is_edge_char(word.back())) word.remove_suffix(1);
      // A word made up of punctuation alone is not counted, so it does not lower the ratio.
      if (word.empty()) continue;
      ++stats.words;
      std::string utf8 = from_u32(word);
      for (std::size_t f = 0; f < n_fillers; ++f) {
        // The whole word must match, so 그거 does not count as 그.
        if (utf8 == kFillerWords[f]) {
          ++stats.fillers;
          ++tally[f];
          break;
        }
      }
    }
  }
  std::vector<std::size_t> order;
  for (std::size_t f = 0; f < n_fillers; ++f)
    if (tally[f] > 0) order.push_back(f);
  // The indexes start in table order and the sort is stable, which is what lets that order settle
  // ties.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return tally[a] > tally[b]; });
  for (std::size_t k = 0; k < order.size() && k < kFillerTopCount; ++k)
    stats.top.emplace_back(std::string(kFillerWords[order[k]]), tally[order[k]]);
  stats.ratio = stats.words == 0 ? 0.0 : static_cast<double>(stats.fillers) / static_cast<double>(stats.words);
  return stats;
}

Json filler_stats_json(const FillerStats& s) {
  Json top = Json::array();
  for (const auto& [word, count] : s.top) top.push_back(Json::array({word, count}));
  return Json{{"top", std::move(top)}, {"words", s.words}, {"fillers", s.fillers}, {"ratio", s.ratio}};
}

}  // namespace qedrin::analysis
