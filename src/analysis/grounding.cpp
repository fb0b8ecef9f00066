/*
 * Keeps one lower-cased transcript so that repeated searches ignore letter case.
 */
#include "analysis/grounding.h"

#include "core/utf8.h"

namespace qedrin::analysis {

LoweredTranscript::LoweredTranscript(std::string_view transcript) : lower_(to_lower(transcript)) {}

// Empty text is always found, so callers must sort it out beforehand.
bool LoweredTranscript::contains(std::string_view text) const {
  return lower_.find(to_lower(text)) != std::string::npos;
}

}  // namespace qedrin::analysis
