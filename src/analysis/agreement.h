#pragma once
// How often the machine's checklist verdicts agree with staff ratings.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/score.h"
#include "core/json.h"

namespace qedrin::analysis {

struct VerdictPair {
  std::string code;
  Verdict machine = Verdict::Unknown;
  Verdict human = Verdict::Unknown;
};

struct AgreementItem {
  std::string code;
  std::string label;
  std::uint64_t counted = 0;
  std::uint64_t same = 0;
  std::uint64_t abstained = 0;
  std::uint64_t conflict = 0;
};

struct AgreementReport {
  std::uint64_t calls = 0;
  std::uint64_t counted = 0;
  std::uint64_t same = 0;
  std::uint64_t abstained = 0;
  std::uint64_t conflict = 0;
  std::vector<AgreementItem> items;
  std::optional<double> conflict_rate;
  std::optional<double> abstain_rate;
  std::optional<double> same_rate;
};

// The six checklist rows with zero counts.
std::vector<AgreementItem> agreement_item_rows(const decltype(CHECKLIST)& checklist = CHECKLIST);

// A stored human rating: exactly "Did" or "DidNot", anything else Unknown.
Verdict human_verdict_from_text(std::string_view text);

// The machine's verdict on one item of a stored card; Unknown when the
// card has no item with that code.
Verdict machine_verdict_for(const ScoreCard& card, std::string_view code);

AgreementReport compute_agreement(const std::vector<VerdictPair>& pairs, std::uint64_t calls);

void to_json(Json& out, const AgreementReport& r);
std::string serialize_agreement_report(const AgreementReport& r);

}  // namespace qedrin::analysis
