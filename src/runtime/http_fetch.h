#pragma once
// The downloads' view of the one HTTP client (engines/http_client.h).
#include "engines/http_client.h"

namespace qedrin::runtime {

using engines::GetLimits;
using engines::GetOutcome;
using engines::http_get;
using engines::http_head_size;
using engines::status_with_reason;

}  // namespace qedrin::runtime
