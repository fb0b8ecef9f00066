/*
 * Wraps PCRE2 so that a compiled pattern can be shared between threads while each thread reuses
 * its own match buffer. find copies the offsets out of that buffer into a RegexMatch before
 * returning, so the next search may overwrite it; find_all repeats find from the end of the
 * previous match.
 */
#include "intake/regex.h"

#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace qedrin::intake {
namespace {

struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

// Enough pairs for every pattern of this folder; one per thread, because a
// thread runs one search at a time.
pcre2_match_data* thread_match_data() {
  thread_local std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(pcre2_match_data_create(16, nullptr));
  return data.get();
}

}  // namespace

Regex::Regex(const char* pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                       PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (compiled == nullptr) {
    std::fprintf(stderr, "bad pattern %s at %zu\n", pattern, static_cast<std::size_t>(offset));
    std::abort();
  }
  pcre2_jit_compile(compiled, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs
  code_ = compiled;
}

Regex::~Regex() { pcre2_code_free(static_cast<pcre2_code*>(code_)); }

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  pcre2_match_data* md = thread_match_data();
  auto* code = static_cast<pcre2_code*>(code_);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), start, 0, md, nullptr);
  // No match and a failed search, for instance on invalid UTF-8, both end up as nullopt.
  if (rc <= 0) return std::nullopt;
  uint32_t groups = 0;
  pcre2_pattern_info(code, PCRE2_INFO_CAPTURECOUNT, &groups);
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t pairs = pcre2_get_ovector_count(md);
  RegexMatch m;
  m.begin = ov[0];
  m.end = ov[1];
  // `groups` gets an entry for each group in the pattern, so callers may index it without checking
  // its size. PCRE2's rc is one more than the highest group set: an ISO date without seconds gives
  // rc 6, and groups[6] becomes nullopt.
  for (uint32_t i = 0; i <= groups; ++i) {
    if (i >= pairs || static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
      m.groups.emplace_back(std::nullopt);
    } else {
      // A view into the subject, valid only as long as the caller's text.
      m.groups.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
  }
  return m;
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
  std::vector<RegexMatch> out;
  std::size_t pos = 0;
  while (auto m = find(subject, pos)) {
    std::size_t next = m->end;
    if (next == m->begin) {  // an empty match: step over one character
      // Continuation bytes are skipped because PCRE2 in UTF mode needs a start offset on a
      // character boundary.
      next = m->end + 1;
      while (next < subject.size() && (static_cast<unsigned char>(subject[next]) & 0xC0) == 0x80) ++next;
    }
    out.push_back(std::move(*m));
    if (next > subject.size()) break;
    pos = next;
  }
  return out;
}

}  // namespace qedrin::intake
