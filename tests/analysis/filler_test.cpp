/*
 * Checks how a transcript is split into words, which of them count as fillers, and how the figures
 * are written as JSON. A bracketed prefix at the start of a line goes first, then a speaker label
 * directly after it; each remaining piece loses its edge punctuation and must equal a filler as a
 * whole.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "analysis/filler.h"
#include "core/json.h"

namespace qedrin::analysis {
namespace {

using Top = std::vector<std::pair<std::string, std::uint64_t>>;

struct Case {
  const char* name;
  std::string transcript;
  std::uint64_t words;
  std::uint64_t fillers;
  Top top;
};

class Fillers : public ::testing::TestWithParam<Case> {};

TEST_P(Fillers, CountsWordsAndFillers) {
  const Case& c = GetParam();
  FillerStats s = count_fillers(c.transcript);
  EXPECT_EQ(s.words, c.words);
  EXPECT_EQ(s.fillers, c.fillers);
  EXPECT_EQ(s.top, c.top);
  // Both sides make the same division, so exact equality holds; without words the ratio must be
  // 0.0 and not 0/0.
  EXPECT_EQ(s.ratio, c.words ? double(c.fillers) / double(c.words) : 0.0);
}

// In top_five_of_seven, five fillers tie at one, and the list's order decides, not the
// transcript's: "좀" and "뭐" come first in the text but drop out. In edge_characters "음" stands in
// three wrappings and counts once, so not every mark is stripped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Fillers,
    ::testing::Values(
        Case{"empty", "", 0, 0, {}}, Case{"only_time_prefixes", "[00:01]\n[00:05]   \n", 0, 0, {}},
        Case{"label_after_prefix", "[00:01] 화자1: 음, 그러니까 음…", 3, 2, {{"음", 2}}},
        Case{"label_without_prefix_counts", "화자1: 음, 그러니까 음…", 4, 2, {{"음", 2}}},
        Case{"blank_before_bracket", " [00:01] 화자1: 음", 3, 1, {{"음", 1}}},
        Case{"other_label_stays", "[00:01] 고객: 어 네", 3, 1, {{"어", 1}}},
        Case{"prefix_without_label", "[잡음] 어 네", 2, 1, {{"어", 1}}},
        Case{"bracket_never_closed", "[00:01 어", 2, 1, {{"어", 1}}},
        Case{"fillers_inside_words", "[00:01] 화자1: 음음 그래서 아니요 음...음", 4, 0, {}},
        Case{"edge_characters",
             "[00:01] 화자2: (음) 좀. \"뭐\" 「음」 음- ~아~ 、저기。",
             7,
             5,
             {{"음", 1}, {"저기", 1}, {"뭐", 1}, {"좀", 1}, {"아", 1}}},
        Case{"piece_of_edges_only", "[00:01] 화자1: ... … ?! 네", 1, 0, {}},
        Case{"tie_keeps_list_order", "[00:01] 화자1: 어 어 음 음", 4, 4, {{"음", 2}, {"어", 2}}},
        Case{"top_five_of_seven",
             "[00:01] 화자1: 아 아 아 좀 뭐 이제 저기 그 어 어",
             10,
             10,
             {{"아", 3}, {"어", 2}, {"그", 1}, {"저기", 1}, {"이제", 1}}},
        Case{"crlf_lines", "[00:01] 화자1: 음\r\n[00:02] 화자2: 어\r\n", 2, 2, {{"음", 1}, {"어", 1}}},
        Case{"unicode_spaces", "[00:01] 화자1: 음\u3000어\u00A0그\t네", 4, 3, {{"음", 1}, {"어", 1}, {"그", 1}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Fillers, Json) {
  EXPECT_EQ(to_json_text(filler_stats_json(count_fillers("[00:01] 화자1: 음, 그러니까 음…"))),
            R"({"top":[["음",2]],"words":3,"fillers":2,"ratio":0.6666666666666666})");
  // An empty transcript still writes every key, with the ratio as 0.0 and not null.
  EXPECT_EQ(to_json_text(filler_stats_json(count_fillers(""))), R"({"top":[],"words":0,"fillers":0,"ratio":0.0})");
}

}  // namespace
}  // namespace qedrin::analysis
