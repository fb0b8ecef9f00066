/*
 * Compares machine verdicts with human ones and turns the tallies into rates. compute_agreement
 * starts from zeroed checklist rows, puts each pair that counts under same, abstained or conflict,
 * and raises the row and the report total together. The finished report becomes text through
 * to_json.
 */
#include "analysis/agreement.h"

namespace qedrin::analysis {

std::vector<AgreementItem> agreement_item_rows(const decltype(CHECKLIST)& checklist) {
  std::vector<AgreementItem> rows;
  for (const auto& c : checklist) rows.push_back({std::string(c.code), std::string(c.label)});
  return rows;
}

Verdict human_verdict_from_text(std::string_view text) {
  if (text == "Did") return Verdict::Did;
  if (text == "DidNot") return Verdict::DidNot;
  return Verdict::Unknown;
}

Verdict machine_verdict_for(const ScoreCard& card, std::string_view code) {
  for (const auto& item : card.items)
    if (item.code == code) return item.verdict;
  return Verdict::Unknown;
}

AgreementReport compute_agreement(const std::vector<VerdictPair>& pairs, std::uint64_t calls) {
  AgreementReport r;
  r.calls = calls;
  r.items = agreement_item_rows();
  for (const auto& p : pairs) {
    // Without a human rating there is nothing to compare with, so the pair stays out of the
    // denominator too.
    if (p.human == Verdict::Unknown) continue;
    AgreementItem* item = nullptr;
    for (auto& it : r.items)
      if (it.code == p.code) item = &it;
    // A code outside the checklist is left out of the totals as well, which keeps each total equal
    // to the sum of its rows.
    if (!item) continue;
    ++item->counted;
    ++r.counted;
    if (p.machine == p.human) {
      ++item->same;
      ++r.same;
    } else if (p.machine == Verdict::Unknown) {
      // A machine verdict of Unknown is an abstention, not a conflict.
      ++item->abstained;
      ++r.abstained;
    } else {
      ++item->conflict;
      ++r.conflict;
    }
  }
  // With nothing counted the rates stay unset, which avoids dividing by zero. Otherwise 10 counted
  // with 7 same, 2 abstained and 1 in conflict give 0.7, 0.2 and 0.1.
  if (r.counted > 0) {
    const double n = static_cast<double>(r.counted);
    r.conflict_rate = static_cast<double>(r.conflict) / n;
    r.abstain_rate = static_cast<double>(r.abstained) / n;
    r.same_rate = static_cast<double>(r.same) / n;
  }
  return r;
}

void to_json(Json& out, const AgreementReport& r) {
  Json items = Json::array();
  for (const auto& it : r.items)
    items.push_back(Json{{"code", it.code},
                         {"label", it.label},
                         {"counted", it.counted},
                         {"same", it.same},
                         {"abstained", it.abstained},
                         {"conflict", it.conflict}});
  out = Json{{"calls", r.calls},
             {"counted", r.counted},
             {"same", r.same},
             {"abstained", r.abstained},
             {"conflict", r.conflict},
             {"items", std::move(items)},
             {"conflict_rate", or_null(r.conflict_rate)},
             {"abstain_rate", or_null(r.abstain_rate)},
             {"same_rate", or_null(r.same_rate)}};
}

std::string serialize_agreement_report(const AgreementReport& r) { return to_json_text(Json(r)); }

}  // namespace qedrin::analysis
