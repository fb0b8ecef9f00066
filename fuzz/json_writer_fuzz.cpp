// The reply writer against the JSON library's own dump: any bytes as a string
// value and as a key, and any document the lenient reader accepts, come out
// byte for byte the same.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

namespace {

std::string library_dump(const qedrin::Json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void same(const qedrin::Json& v) {
  if (qedrin::to_json_text(v) != library_dump(v)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  same(qedrin::Json(in));
  qedrin::Json obj = qedrin::Json::object();
  obj[in] = qedrin::Json::array({in, 1});
  same(obj);
  if (auto doc = qedrin::parse_lenient(in)) same(*doc);
  return 0;
}
