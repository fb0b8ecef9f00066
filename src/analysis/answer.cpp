/*
 * Finds the braced part of a model's answer without parsing it, and fills values into message
 * templates.
 */
#include "analysis/answer.h"

#include "core/utf8.h"

namespace qedrin::analysis {

Result<std::string_view> braced_span(std::string_view answer) {
  std::string_view t = trim(answer);
  if (t.empty()) return err(std::string(kReasonEmpty));
  auto first = t.find('{');
  auto last = t.rfind('}');
  // "} {" has both braces but in the wrong order, so it is refused before the length is computed.
  if (first == std::string_view::npos || last == std::string_view::npos || last < first)
    return err(std::string(kReasonNotJson));
  return t.substr(first, last - first + 1);
}

std::string fill_message(std::string_view pattern, std::string_view value) {
  std::string out(pattern);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace qedrin::analysis
