// Rows of the phone link's store commands: missed calls, paired phones, the
// phones' call events and the recovery statistics.
#include "app/command_groups.h"
#include "phonelink/events.h"
#include "phonelink/missed.h"
#include "phonelink/recovery.h"

namespace qedrin::app {

// Ties the page's commands on missed calls, paired phones, phone events and recovery figures to
// single phonelink/ operations. Each lambda fetches the database through db_conn() at call time
// and returns the operation's result untouched. Limits and day counts are required and pass
// through without a default or a clamp, so their bounds must be kept below this layer.
void register_phonelink_commands(CommandTable& t) {
  using store::db_conn;
  t.sync("missed_calls", args(arg_bool("onlyOpen"), arg_i64("limit")),
         [](bool only_open, std::int64_t limit) { return phonelink::missed_calls(db_conn(), only_open, limit); });
  // `done` carries the target state, so false reopens what true has closed.
  t.sync("set_missed_handled", args(arg_i64("id"), arg_bool("done")),
         [](std::int64_t id, bool done) { return phonelink::set_missed_handled(db_conn(), id, done); });
  t.sync("delete_missed", args(arg_i64("id")), [](std::int64_t id) { return phonelink::delete_missed(db_conn(), id); });
  t.sync("phone_devices", [] { return phonelink::phone_devices(db_conn()); });
  t.sync("phone_events_recent", args(arg_i64("limit")),
         [](std::int64_t limit) { return phonelink::phone_events_recent(db_conn(), limit); });
  t.sync("phone_events_for", args(arg_text("phone"), arg_i64("limit")),
         [](std::string phone, std::int64_t limit) { return phonelink::phone_events_for(db_conn(), phone, limit); });
  t.sync("phone_recovery_stats", args(arg_i64("days")),
         [](std::int64_t days) { return phonelink::phone_recovery_stats(db_conn(), days); });
}

}  // namespace qedrin::app
