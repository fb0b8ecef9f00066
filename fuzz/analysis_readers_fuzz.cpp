// Every reader of model output, stored documents and script output, fed
// arbitrary bytes: each must answer with a value or an error, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "analysis/extract.h"
#include "analysis/filler.h"
#include "analysis/metrics.h"
#include "analysis/query.h"
#include "analysis/score.h"
#include "analysis/speakers.h"
#include "analysis/tone.h"

using namespace qedrin::analysis;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view transcript = "[00:01] 화자1: RTX 5070 두 대 500,000원";

  if (auto segs = read_diar_out(text)) (void)serialize_call_metrics(compute_call_metrics(*segs, 60.0));
  (void)read_speakers_json(text);
  // What a reader accepted must read back after writing.
  if (auto card = read_score_card(text))
    if (!read_score_card(serialize_score_card(*card))) std::abort();
  (void)read_score_item(text);
  (void)read_raw_item(text);
  (void)read_raw_response(text);
  (void)read_verdict(text);
  if (auto card = parse_score_answer(text, transcript)) (void)serialize_score_card(*card);
  if (auto tone = read_call_tone(text))
    if (!read_call_tone(serialize_call_tone(*tone))) std::abort();
  (void)read_tone_payload(text);
  (void)read_tone_label(text);
  (void)parse_tone_answer(text, transcript);
  if (auto facts = parse_facts(text)) {
    if (facts->todos.size() > kFactsListCap || facts->amounts.size() > kFactsListCap) std::abort();
    if (!parse_facts(serialize_call_facts(*facts))) std::abort();
  }
  (void)parse_facts_answer(text, text);
  if (auto spec = parse_search_spec(text)) (void)serialize_search_spec(*spec);
  (void)count_fillers(text);
  return 0;
}
