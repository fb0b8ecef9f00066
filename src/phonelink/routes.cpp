/*
 * Carries out the phone link's requests: each handler parses its input, calls the store, customer
 * or phone-link function that does the work, and wraps the result as JSON or short text. The two
 * list uploads first turn the body into cleaned items, then store them inside one with_durably
 * call while a Tally counts the outcomes. Follow-up work that fills in data derived from them runs
 * only after that call has succeeded and something new was stored. Input that cannot be used is
 * answered with 400, whereas a failed durable write of an upload gives 500, so the phone can tell
 * the two apart.
 */
#include "phonelink/routes.h"

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/phone.h"
#include "core/utf8.h"
#include "customers/callbacks.h"
#include "customers/phonebook.h"
#include "intake/vcard.h"
#include "phonelink/caller_summary.h"
#include "phonelink/due.h"
#include "phonelink/events.h"
#include "phonelink/memos.h"
#include "phonelink/missed.h"
#include "phonelink/phone_events.h"
#include "phonelink/recovery.h"
#include "store/durable.h"

namespace qedrin::phonelink {
namespace {

constexpr std::string_view kNotJson = "본문이 JSON 이 아닙니다";
constexpr std::size_t kMaxEvents = 50;
constexpr std::size_t kMaxContacts = 500;
constexpr std::int64_t kEventBackfillDays = 7;
constexpr std::int64_t kTodosLimit = 50;
constexpr std::string_view kPhoneSource = "tovan";

RouteReply json_value_reply(const Json& value) { return json_reply(to_json_text(value)); }
RouteReply refusal(const std::string& text) { return text_reply(400, text); }
// The phone keeps what it sent and tries again.
RouteReply not_stored(const std::string& text) { return text_reply(500, "저장하지 못했습니다: " + text); }

// Members that cannot be read as text become "", so callers test for emptiness instead of handling
// a separate error.
std::string text_member(const Json& obj, std::string_view key) { return get_string(obj, key).value_or(""); }
std::int64_t int_member(const Json& obj, std::string_view key) { return get_int64(obj, key).value_or(0); }

// The body's array under `key`, with the route's own refusal texts.
Result<Json> body_array(std::string_view body, const char* key, std::size_t max, const std::string& too_many) {
  // The checks run from the outside in, each with its own text. A list over the limit is refused
  // whole, never shortened, so the phone does not take unsent items for stored; exactly max items
  // still pass. The array is returned as a copy because doc ends with this function.
  auto doc = parse_lenient(body);
  if (!doc.ok()) return err(std::string(kNotJson));
  if (!doc->is_object() || !doc->contains(key)) return err(std::string(key) + " 가 없습니다");
  const Json& list = (*doc)[key];
  if (!list.is_array()) return err(std::string(key) + " 가 배열이 아닙니다");
  if (list.size() > max) return err(too_many);
  return list;
}

std::string event_kind(const std::string& sent) {
  static constexpr std::array<std::string_view, 6> kKinds = {"answered", "outgoing", "missed",
                                                             "failed",   "dialed",   "blocked"};
  for (std::string_view k : kKinds)
    if (sent == k) return sent;
  // An unknown kind is kept as a missed call instead of being dropped: "ringing" becomes "missed".
  return "missed";
}

// Counts of stored, already-known and refused items of one upload.
struct Tally {
  std::int64_t ok = 0, dup = 0, bad = 0;

  // The three outcomes of an insert: an error is bad, true is newly stored, false is already
  // known. The error test has to come first, since only a successful result has a value to read.
  void add(const Result<bool>& stored) {
    if (!stored.ok())
      ++bad;
    else if (*stored)
      ++ok;
    else
      ++dup;
  }

  Json reply() const {
    Json out = Json::object();
    out["ok"] = ok;
    out["dup"] = dup;
    out["bad"] = bad;
    return out;
  }
};

}  // namespace

// Items without an id, a usable phone or a time are left out silently. They never reach the Tally,
// so ok + dup + bad can be smaller than the number of events sent.
Result<std::vector<PhoneEventIn>> parse_events_body(std::string_view body) {
  auto list = body_array(body, "events", kMaxEvents, "이벤트가 너무 많습니다(최대 50)");
  if (!list.ok()) return err(list.error());
  std::vector<PhoneEventIn> out;
  for (const Json& e : *list) {
    auto id = get_string(e, "id");
    if (!id || id->empty()) continue;
    std::string phone = normalize_phone(phone_digits_plus(text_member(e, "phone")));
    if (phone.empty()) continue;
    auto at = get_string(e, "at");
    if (!at || at->empty()) continue;
    PhoneEventIn in;
    // Ids that share their first 200 characters become the same id here.
    in.id = std::string(cut_chars(*id, 200));
    in.phone = std::move(phone);
    // Only presence is checked; the text is passed on exactly as the phone sent it.
    in.at = std::move(*at);
    // Anything other than exactly "out", including a missing member, counts as incoming.
    in.dir = text_member(e, "dir") == "out" ? "out" : "in";
    in.kind = event_kind(text_member(e, "kind"));
    in.dev = text_member(e, "dev");
    // A negative or missing duration becomes 0.
    in.dur = std::max<std::int64_t>(int_member(e, "dur"), 0);
    out.push_back(std::move(in));
  }
  return out;
}

Result<std::vector<PhoneContactIn>> parse_contacts_body(std::string_view body) {
  auto list = body_array(body, "contacts", kMaxContacts, "연락처가 너무 많습니다(최대 500)");
  if (!list.ok()) return err(list.error());
  std::vector<PhoneContactIn> out;
  for (const Json& c : *list) {
    // Unlike for events, the number is not yet canonical: handle_contacts normalizes it later and
    // counts a failure as bad, while an item with no phone at all is skipped here uncounted. An
    // empty name also passes here and is counted as bad there.
    std::string phone = phone_digits_plus(text_member(c, "phone"));
    if (phone.empty()) continue;
    out.push_back({std::string(cut_chars(text_member(c, "name"), 100)), std::move(phone)});
  }
  return out;
}

RouteReply handle_call_events(store::Store& db, std::string_view body) {
  auto events = parse_events_body(body);
  if (!events.ok()) return refusal(events.error());
  Tally tally;
  // A refused event only raises the bad count and the loop goes on, so one bad item does not block
  // the batch. The tally is reported only if the whole call succeeds.
  Status stored = store::with_durably(db, [&](store::Database& conn) -> Status {
    std::string device;
    for (const PhoneEventIn& e : *events) {
      tally.add(record_phone_event(conn, e.id, e.dev, e.phone, e.at, e.dir, e.kind, e.dur));
      // Blank is empty: register_device trims it and would refuse it.
      if (device.empty()) device = std::string(trim(e.dev));
    }
    // Uses the first non-blank device name of the batch. The result is ignored on purpose: failing
    // to note the device must not turn stored events into an error that makes the phone send them
    // again.
    if (!device.empty()) (void)register_device(conn, device, "", "");
    return ok_status();
  });
  if (!stored.ok()) return not_stored(stored.error());
  // Numbers given to calls follow from the stored events and need no flush.
  if (tally.ok > 0) (void)backfill_phones_from_events(db, kEventBackfillDays);
  return json_value_reply(tally.reply());
}

RouteReply handle_contacts(store::Store& db, std::string_view body) {
  auto contacts = parse_contacts_body(body);
  if (!contacts.ok()) return refusal(contacts.error());
  Tally tally;
  Status stored = store::with_durably(db, [&](store::Database& conn) -> Status {
    for (const PhoneContactIn& c : *contacts) {
      auto number = intake::normalize_contact_phone(c.phone);
      // A view into c.name, valid because contacts outlives the loop.
      const std::string_view name = trim(c.name);
      if (!number || name.empty()) {
        ++tally.bad;
        continue;
      }
      tally.add(customers::insert_phonebook_entry(conn, name, *number, kPhoneSource));
    }
    return ok_status();
  });
  if (!stored.ok()) return not_stored(stored.error());
  // Stays 0 when nothing new was stored or the backfill failed; the contacts themselves are stored
  // by then, so the reply is still a success.
  std::uint64_t filled = 0;
  if (tally.ok > 0) {
    auto backfill = customers::backfill_phonebook(db);
    if (backfill.ok()) filled = backfill->updated;
  }
  Json reply = tally.reply();
  reply["filled"] = filled;
  return json_value_reply(reply);
}

RouteReply handle_memo(store::Store& db, std::string_view body) {
  auto doc = parse_lenient(body);
  if (!doc.ok()) return refusal(std::string(kNotJson));
  // Missing members arrive as "", which leaves the decision about them to append_phone_memo.
  auto where = append_phone_memo(db, text_member(*doc, "phone"), text_member(*doc, "text"), text_member(*doc, "dev"));
  if (!where.ok()) return refusal(where.error());
  Json reply = Json::object();
  reply["ok"] = true;
  reply["where"] = *where;
  return json_value_reply(reply);
}

RouteReply handle_done(store::Store& db, std::string_view body) {
  auto doc = parse_lenient(body);
  if (!doc.ok()) return refusal(std::string(kNotJson));
  auto done = customers::mark_phone_item_done(db, text_member(*doc, "kind"), int_member(*doc, "id"),
                                              int_member(*doc, "call_id"), text_member(*doc, "text"));
  if (!done.ok()) return refusal(done.error());
  Json reply = Json::object();
  // Carries the returned flag, so {"ok":false} comes with status 200 and is not a refusal.
  reply["ok"] = *done;
  return json_value_reply(reply);
}

RouteReply handle_missed(store::Store& db, std::string_view caller, std::string_view time, std::string_view msg) {
  auto stored = record_missed_call(db, caller, time, msg);
  if (!stored.ok()) return refusal(stored.error());
  // Both words come with status 200: a repeated report is a success for the sender.
  return text_reply(200, *stored ? "ok" : "dup");
}

RouteReply handle_who(store::Store& db, std::string_view phone) {
  auto summary = build_caller_summary(db, phone);
  if (!summary.ok()) return refusal(summary.error());
  return json_value_reply(Json(*summary));
}

RouteReply handle_todos(store::Store& db) {
  auto items = list_due_items(db, kTodosLimit);
  if (!items.ok()) return refusal(items.error());
  Json reply = Json::object();
  reply["items"] = *items;
  return json_value_reply(reply);
}

RouteReply handle_stats(store::Store& db, std::int64_t days) {
  // The range is enforced by the callee: days = 0 is computed as 1 and 400 as 90, and the reply's
  // "days" shows the value used.
  auto stats = phone_recovery_stats(db, days);
  if (!stats.ok()) return refusal(stats.error());
  return json_value_reply(Json(*stats));
}

}  // namespace qedrin::phonelink
