// The phone link's request parsing on arbitrary head and form text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/utf8.h"
#include "phonelink/request.h"

using namespace qedrin;
using namespace qedrin::phonelink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string head = decode_utf8_lossy(raw);
  // A refused head is fine; an accepted one must have its query split off the path.
  if (auto req = parse_request_head(head)) {
    if (req->path.find('?') != std::string::npos) std::abort();
    if (!is_valid_utf8(req->k) || !is_valid_utf8(req->name)) std::abort();
  }
  for (const char* key : {"k", "phone", "days", ""}) {
    if (!is_valid_utf8(query_param(head, key))) std::abort();
  }
  std::string decoded = percent_decode(raw);
  // A single bad byte may turn into U+FFFD, which takes three bytes, so the result can grow
  // threefold but no further.
  if (!is_valid_utf8(decoded) || decoded.size() > raw.size() * 3) std::abort();
  MissedForm f = parse_missed_form(head);
  for (const std::string* s : {&f.caller, &f.receiver, &f.time, &f.msg}) {
    // Each field must already be trimmed: trimming it again may not shorten it.
    if (!is_valid_utf8(*s) || trim(*s).size() != s->size()) std::abort();
  }
  return 0;
}
