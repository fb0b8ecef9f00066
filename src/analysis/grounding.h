#pragma once
// Checking what a model quoted against the transcript it read: the whole
// transcript (time stamps and labels included) lower-cased once with the
// full Unicode mapping, then plain substring tests.
#include <string>
#include <string_view>

namespace qedrin::analysis {

class LoweredTranscript {
 public:
  explicit LoweredTranscript(std::string_view transcript);
  // Whether the lower-cased `text` occurs in the lower-cased transcript.
  bool contains(std::string_view text) const;

 private:
  std::string lower_;
};

}  // namespace qedrin::analysis
