#pragma once
// The bodies behind the phone link's routes, free of sockets. The server has
// already checked the passphrase, enforced the body limit and read the body;
// each body answers one RouteReply. A route whose body is not set answers
// 404 "없는 주소입니다", as an unknown path does.
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/result.h"
#include "phonelink/reply.h"

namespace qedrin::phonelink {

using BodyRoute = std::function<RouteReply(std::string_view body)>;

struct RouteBodies {
  BodyRoute call;                                         // POST /call: JSON text
  BodyRoute contacts;                                     // POST /contacts: JSON text
  BodyRoute memo;                                         // POST /memo: JSON text
  BodyRoute done;                                         // POST /done: JSON text
  BodyRoute missed;                                       // POST /missed: form-encoded text
  std::function<RouteReply()> todos;                      // GET /todos
  std::function<RouteReply(std::int64_t days)> stats;     // GET /stats (30 when absent)
  std::function<RouteReply(std::string_view phone)> who;  // GET /who
  // POST /pair registers the phone with these three texts (device_id, label,
  // app_ver); its error text becomes a 400 reply.
  std::function<Status(std::string_view, std::string_view, std::string_view)> register_device;
};

// The bodies of this program's phone link, wired in routes.cpp.
RouteBodies default_route_bodies();

}  // namespace qedrin::phonelink
