#pragma once
// The HTTP client of the downloads: a thin layer over libcurl.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "core/run_flags.h"

namespace qedrin::runtime {

// Content-Length of a HEAD answer (whatever its status); 0 when missing,
// unparsable or the request failed.
uint64_t http_head_size(const std::string& url);

struct GetOutcome {
  bool responded = false;     // a status line arrived
  long status = 0;            // final status after redirects
  bool aborted_by_us = false; // on_head/on_data asked to stop, or cancel was seen
  std::string error;          // the client's error text when the transfer failed
};

// GET with `Range: bytes=offset-` when offset > 0. `on_head` runs once,
// before the first body bytes (or after the answer when it has no body),
// with the final status; returning false stops without reading the body.
// `on_data` gets each block as it arrives; returning false stops.
// `cancel`, when set to true, stops the transfer at the next block.
GetOutcome http_get(const std::string& url, uint64_t offset, const std::function<bool(long)>& on_head,
                    const std::function<bool(const char*, size_t)>& on_data, const RunFlag* cancel);

// "404 Not Found"; "<unknown status code>" in place of a missing phrase.
std::string status_with_reason(long status);

}  // namespace qedrin::runtime
