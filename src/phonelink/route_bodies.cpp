#include "phonelink/route_bodies.h"

#include "phonelink/events.h"
#include "phonelink/request.h"
#include "phonelink/routes.h"
#include "store/store.h"

namespace qedrin::phonelink {

RouteBodies default_route_bodies() {
  RouteBodies b;
  b.call = [](std::string_view body) { return handle_call_events(store::db_conn(), body); };
  b.contacts = [](std::string_view body) { return handle_contacts(store::db_conn(), body); };
  b.memo = [](std::string_view body) { return handle_memo(store::db_conn(), body); };
  b.done = [](std::string_view body) { return handle_done(store::db_conn(), body); };
  b.missed = [](std::string_view body) {
    MissedForm form = parse_missed_form(body);
    return handle_missed(store::db_conn(), form.caller, form.time, form.msg);
  };
  b.todos = [] { return handle_todos(store::db_conn()); };
  b.stats = [](std::int64_t days) { return handle_stats(store::db_conn(), days); };
  b.who = [](std::string_view phone) { return handle_who(store::db_conn(), phone); };
  b.register_device = [](std::string_view id, std::string_view label, std::string_view ver) {
    return register_device(store::db_conn(), id, label, ver);
  };
  return b;
}

}  // namespace qedrin::phonelink
