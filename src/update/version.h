#pragma once
// Version texts of the program and of update manifests (major.minor.patch,
// an optional pre-release after "-", build data after "+" ignored).
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qedrin::update {

struct Version {
  int major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // "rc.1" -> {"rc", "1"}; empty for a release
};

// `allow_v`: manifests may write "v1.2.3".
Result<Version> parse_version(std::string_view text, bool allow_v = false);

// Negative, zero or positive. A pre-release comes before its release;
// numeric identifiers compare as numbers and before alphanumeric ones.
int compare_versions(const Version& a, const Version& b);

}  // namespace qedrin::update
