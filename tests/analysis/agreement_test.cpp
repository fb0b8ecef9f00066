/*
 * Checks how pairs of machine and human verdicts are counted per item, turned into rates and
 * written as JSON. A pair holds the item code, the machine's verdict and then the human's; the
 * order matters, because an unknown machine verdict counts as an abstention while an unknown human
 * verdict drops the pair. Two smaller tests cover where each side's verdict comes from: the stored
 * card and the human's text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analysis/agreement.h"

namespace qedrin::analysis {
namespace {

constexpr Verdict D = Verdict::Did, N = Verdict::DidNot, U = Verdict::Unknown;

TEST(Agreement, NoPairsGivesNullRatesAndSixZeroRows) {
  // With nothing counted the rates are null, not 0, yet all six items keep their row in this fixed
  // order. calls is the second argument passed through, here 3 although there is no pair.
  EXPECT_EQ(serialize_agreement_report(compute_agreement({}, 3)),
            R"({"calls":3,"counted":0,"same":0,"abstained":0,"conflict":0,"items":[)"
            R"({"code":"greeting","label":"첫인사","counted":0,"same":0,"abstained":0,"conflict":0},)"
            R"({"code":"identify","label":"누구인지 확인","counted":0,"same":0,"abstained":0,"conflict":0},)"
            R"({"code":"price_clear","label":"값을 분명히 말함","counted":0,"same":0,"abstained":0,"conflict":0},)"
            R"({"code":"warranty","label":"보증 조건 안내","counted":0,"same":0,"abstained":0,"conflict":0},)"
            R"({"code":"next_step","label":"다음 할 일 약속","counted":0,"same":0,"abstained":0,"conflict":0},)"
            R"({"code":"closing","label":"끝인사","counted":0,"same":0,"abstained":0,"conflict":0}],)"
            R"("conflict_rate":null,"abstain_rate":null,"same_rate":null})");
}

struct Case {
  const char* name;
  std::vector<VerdictPair> pairs;
  std::uint64_t counted, same, abstained, conflict;
};

class AgreementCounts : public ::testing::TestWithParam<Case> {};

// Besides the totals, each row must add up by itself and the rows must add up to the report, which
// catches a pair counted in the total but in no row.
TEST_P(AgreementCounts, Totals) {
  const Case& c = GetParam();
  AgreementReport r = compute_agreement(c.pairs, 1);
  EXPECT_EQ(r.counted, c.counted);
  EXPECT_EQ(r.same, c.same);
  EXPECT_EQ(r.abstained, c.abstained);
  EXPECT_EQ(r.conflict, c.conflict);
  std::uint64_t item_total = 0;
  for (const auto& it : r.items) {
    EXPECT_EQ(it.counted, it.same + it.abstained + it.conflict) << it.code;
    item_total += it.counted;
  }
  EXPECT_EQ(item_total, r.counted);
  EXPECT_EQ(r.same_rate.has_value(), c.counted > 0);
}

// The numbers are counted, same, abstained, conflict: {"greeting", U, D} expects 1, 0, 1, 0. Codes
// match by exact case, so "Greeting" is skipped just like the unlisted "tone".
INSTANTIATE_TEST_SUITE_P(
    Cases, AgreementCounts,
    ::testing::Values(Case{"did_vs_did", {{"greeting", D, D}}, 1, 1, 0, 0},
                      Case{"did_vs_unknown", {{"greeting", U, D}}, 1, 0, 1, 0},
                      Case{"did_vs_didnot", {{"greeting", N, D}}, 1, 0, 0, 1},
                      Case{"didnot_vs_didnot", {{"closing", N, N}}, 1, 1, 0, 0},
                      Case{"didnot_vs_did", {{"closing", D, N}}, 1, 0, 0, 1},
                      Case{"human_unknown_skipped", {{"closing", D, U}}, 0, 0, 0, 0},
                      Case{"unknown_code_skipped", {{"Greeting", D, D}, {"tone", D, D}}, 0, 0, 0, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Agreement, MachineVerdictFromTheStoredCard) {
  ScoreCard card;
  card.items = {{"greeting", "첫인사", D, "안녕"}, {"closing", "끝인사", N, ""}};
  EXPECT_EQ(machine_verdict_for(card, "greeting"), D);
  EXPECT_EQ(machine_verdict_for(card, "closing"), N);
  // The card has no such item, so the verdict is Unknown, which would count as an abstention and
  // not as a conflict.
  EXPECT_EQ(machine_verdict_for(card, "warranty"), U);
}

TEST(Agreement, HumanVerdictTextIsExact) {
  EXPECT_EQ(human_verdict_from_text("Did"), D);
  EXPECT_EQ(human_verdict_from_text("DidNot"), N);
  // No case folding and no trimming: a near miss becomes Unknown, and its pair would then not be
  // counted.
  EXPECT_EQ(human_verdict_from_text("did"), U);
  EXPECT_EQ(human_verdict_from_text(" Did"), U);
}

TEST(Agreement, RatesAndItemRows) {
  // One same and one abstained out of two give 0.5 each; the conflict rate is 0.0 and not null,
  // because pairs were counted.
  AgreementReport r = compute_agreement({{"greeting", D, D}, {"closing", U, N}}, 2);
  std::string json = serialize_agreement_report(r);
  EXPECT_NE(json.find(R"("conflict_rate":0.0,"abstain_rate":0.5,"same_rate":0.5})"), std::string::npos) << json;
  EXPECT_NE(json.find(R"({"code":"greeting","label":"첫인사","counted":1,"same":1,"abstained":0,"conflict":0})"),
            std::string::npos);
  EXPECT_NE(json.find(R"({"code":"closing","label":"끝인사","counted":1,"same":0,"abstained":1,"conflict":0})"),
            std::string::npos);
  // rfind from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(json.rfind(R"({"calls":2,"counted":2,"same":1,"abstained":1,"conflict":0,)", 0), 0u);

  // One pair of each outcome gives 1/3 three times. The divisor is the 3 counted pairs, not the 2
  // calls.
  std::string third =
      serialize_agreement_report(compute_agreement({{"warranty", D, D}, {"warranty", U, D}, {"identify", N, D}}, 2));
  EXPECT_NE(third.find(R"("conflict_rate":0.3333333333333333,"abstain_rate":0.3333333333333333,)"
                       R"("same_rate":0.3333333333333333})"),
            std::string::npos)
      << third;
}

}  // namespace
}  // namespace qedrin::analysis
