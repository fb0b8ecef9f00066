#pragma once
// A PCRE2 pattern in UTF + UCP mode, compiled once and then shared read-only
// by every thread. Match scratch memory is per thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qedrin::intake {

struct RegexMatch {
  // groups[0] is the whole match; an unset group is nullopt.
  std::vector<std::optional<std::string_view>> groups;
  std::size_t begin = 0;
  std::size_t end = 0;
};

class Regex {
 public:
  // Aborts on a pattern that does not compile: patterns are constants.
  explicit Regex(const char* pattern);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // First match at or after byte offset `start`. `subject` must be valid UTF-8.
  std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;
  bool matches_anywhere(std::string_view subject) const { return find(subject).has_value(); }
  // Successive non-overlapping matches, left to right.
  std::vector<RegexMatch> find_all(std::string_view subject) const;

 private:
  void* code_ = nullptr;  // pcre2_code_8
};

}  // namespace qedrin::intake
