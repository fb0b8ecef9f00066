// The JSON bodies the phone sends, read the way its routes read them, and the
// hand-written JSON of the replies read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "core/utf8.h"
#include "phonelink/pairing.h"
#include "phonelink/reply.h"

using namespace qedrin;
using namespace qedrin::phonelink;

namespace {
// Aborts unless quoted reads back as one JSON string. Parsing runs without exceptions, so bad text
// shows up as a discarded value.
void expect_json_of(const std::string& quoted, const std::string& text) {
  auto back = nlohmann::json::parse(quoted, nullptr, false);
  if (back.is_discarded() || !back.is_string()) std::abort();
  // Text that is not valid UTF-8 cannot come back unchanged through JSON, so the exact comparison
  // is left out for it.
  if (is_valid_utf8(text) && back.get<std::string>() != text) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  expect_json_of(json_quote(body), body);

  // Both callbacks return constants, so the same input always gives the same run.
  PairState state([] { return std::optional<std::uint64_t>(1000); }, [](std::uint32_t) { return 123456u; });
  state.issue();
  RouteBodies routes;
  routes.register_device = [](std::string_view id, std::string_view, std::string_view) -> Status {
    if (id.empty()) return err("empty");
    return ok_status();
  };
  RouteReply r = handle_pair(decode_utf8_lossy(body), "passphrase", state, routes, "PC");
  if (r.json) {
    auto doc = nlohmann::json::parse(r.body, nullptr, false);
    // A JSON reply must carry the passphrase handed in above; a reply without JSON must be a 400
    // or 403.
    if (doc.is_discarded() || doc["token"] != "passphrase") std::abort();
  } else if (r.status != 400 && r.status != 403) {
    std::abort();
  }
  return 0;
}
