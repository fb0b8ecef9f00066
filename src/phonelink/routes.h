#pragma once
// The bodies of the phone link's routes, free of sockets: the server hands
// each one the values it parsed from the request and writes the reply it
// gets back (JSON or plain text, status 200 or 400).
//
//   POST /call      handle_call_events(db, body)
//   POST /contacts  handle_contacts(db, body)
//   POST /memo      handle_memo(db, body)
//   POST /done      handle_done(db, body)
//   POST /missed    handle_missed(db, form.caller, form.time, form.msg)
//   GET  /who       handle_who(db, query "phone", decoded, "" when absent)
//   GET  /todos     handle_todos(db)
//   GET  /stats     handle_stats(db, days: 30 when absent or not a whole number)
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "store/store.h"

namespace qedrin::phonelink {

struct PhoneReply {
  std::uint16_t status = 200;
  bool json = true;  // false: a plain-text body
  std::string body;
  bool operator==(const PhoneReply&) const = default;
};

// One accepted event of POST /call.
struct PhoneEventIn {
  std::string id;     // cut to 200 characters
  std::string phone;  // canonical, never empty
  std::string at;     // as sent, never empty
  std::string dir;    // "in" or "out"
  std::string kind;   // one of the six kinds
  std::string dev;
  std::int64_t dur = 0;
  bool operator==(const PhoneEventIn&) const = default;
};

// One accepted contact of POST /contacts.
struct PhoneContactIn {
  std::string name;   // cut to 100 characters
  std::string phone;  // digits, '+' kept, never empty
  bool operator==(const PhoneContactIn&) const = default;
};

Result<std::vector<PhoneEventIn>> parse_events_body(std::string_view body);
Result<std::vector<PhoneContactIn>> parse_contacts_body(std::string_view body);

PhoneReply handle_call_events(store::Store& db, std::string_view body);
PhoneReply handle_contacts(store::Store& db, std::string_view body);
PhoneReply handle_memo(store::Store& db, std::string_view body);
PhoneReply handle_done(store::Store& db, std::string_view body);
PhoneReply handle_missed(store::Store& db, std::string_view caller, std::string_view time, std::string_view msg);
PhoneReply handle_who(store::Store& db, std::string_view phone);
PhoneReply handle_todos(store::Store& db);
PhoneReply handle_stats(store::Store& db, std::int64_t days);

}  // namespace qedrin::phonelink
