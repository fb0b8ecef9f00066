// Rows of the customer-record commands: decode, call one operation of
// customers/, answer its value or its error text.
#include "app/command_groups.h"
#include "customers/agents.h"
#include "customers/callbacks.h"
#include "customers/customer.h"
#include "customers/followups.h"
#include "customers/merge.h"
#include "customers/phonebook.h"

namespace qedrin::app {

// Fills the command table with rows that tie a command name to one operation in customers/,
// covering customer records, callbacks, follow-ups, agents and the phone book. A row's argument
// descriptors decode the named values, and its lambda receives them by position, so both lists
// must change together. The lambdas capture nothing and call db_conn() when the command runs, not
// at registration. What the operation returns is handed on unchanged, so checks on ids, text and
// limits belong in customers/ and not here.
void register_customers_commands(CommandTable& t) {
  using store::db_conn;
  using OptText = std::optional<std::string>;
  using OptId = std::optional<std::int64_t>;
  namespace c = customers;

  t.sync("list_customers", args(arg_text("query")), [](std::string q) { return c::list_customers(db_conn(), q); });
  t.sync("get_customer_by_phone", args(arg_text("phone")),
         [](std::string phone) { return c::get_customer_by_phone(db_conn(), phone); });
  // The record is decoded by customer_from_json before the lambda runs, so the lambda gets a
  // finished Customer. A new field of the record is a change to that decoder; this row stays as it
  // is.
  t.sync(
      "save_customer",
      args(arg_record<c::Customer>("data", "customer record", [](const Json& v) { return c::customer_from_json(v); })),
      [](c::Customer data) { return c::save_customer(db_conn(), data); });
  t.sync("delete_customer", args(arg_i64("id")), [](std::int64_t id) { return c::delete_customer(db_conn(), id); });
  t.sync("customer_notes", args(arg_i64("id")), [](std::int64_t id) { return c::customer_notes(db_conn(), id); });
  // `base` stays optional all the way down: a missing base arrives as nullopt, which differs from
  // an empty text.
  t.sync("save_customer_notes_merged", args(arg_i64("id"), arg_text("notes"), arg_opt_text("base")),
         [](std::int64_t id, std::string notes, OptText base) {
           return c::save_customer_notes_merged(db_conn(), id, notes, base);
         });
  t.sync("update_memo", args(arg_i64("id"), arg_text("memo")),
         [](std::int64_t id, std::string memo) { return c::update_memo(db_conn(), id, memo); });
  // Passes the base text on beside the new memo; update_memo has no such argument, so a page that
  // holds a base must call this row for it to count.
  t.sync(
      "update_memo_merged", args(arg_i64("id"), arg_text("memo"), arg_opt_text("base")),
      [](std::int64_t id, std::string memo, OptText base) { return c::update_memo_merged(db_conn(), id, memo, base); });

  // Only remindAt is required. With callId 7 and a remindAt alone, call_id is 7 and phone, name,
  // note and agent_id are nullopt. Phone, name and note share one type, as do the two ids, so
  // swapping them still compiles and would mix up the values silently.
  t.sync("create_callback",
         args(arg_opt_text("phone"), arg_opt_text("contactName"), arg_opt_i64("callId"), arg_text("remindAt"),
              arg_opt_text("note"), arg_opt_i64("createdByAgentId")),
         [](OptText phone, OptText name, OptId call_id, std::string remind_at, OptText note, OptId agent_id) {
           return c::create_callback(db_conn(), phone, name, call_id, remind_at, note, agent_id);
         });
  t.sync("list_callbacks", args(arg_bool("upcomingOnly")),
         [](bool upcoming_only) { return c::list_callbacks(db_conn(), upcoming_only); });
  t.sync("complete_callback", args(arg_i64("id")), [](std::int64_t id) { return c::complete_callback(db_conn(), id); });
  t.sync("delete_callback", args(arg_i64("id")), [](std::int64_t id) { return c::delete_callback(db_conn(), id); });

  t.sync("call_todos_done", args(arg_i64("callId")),
         [](std::int64_t call_id) { return c::call_todos_done(db_conn(), call_id); });
  // The to-do is named by its call id and its text, as no id of its own is passed. `done` is the
  // wanted state and not a toggle, so false takes the mark back.
  t.sync("set_todo_done", args(arg_i64("callId"), arg_text("todo"), arg_bool("done")),
         [](std::int64_t call_id, std::string todo, bool done) {
           return c::set_todo_done(db_conn(), call_id, todo, done);
         });
  // The limit is required and goes down as sent; zero and negative numbers are not filtered here.
  t.sync("pending_followups", args(arg_i64("limit")),
         [](std::int64_t limit) { return c::pending_followups(db_conn(), limit); });
  t.sync("set_followed_up", args(arg_i64("id"), arg_bool("done")),
         [](std::int64_t id, bool done) { return c::set_followed_up(db_conn(), id, done); });

  t.sync("list_agents", [] { return c::list_agents(db_conn()); });
  t.sync("add_agent", args(arg_text("name")), [](std::string name) { return c::add_agent(db_conn(), name); });
  t.sync("set_agent_active", args(arg_i64("id"), arg_bool("active")),
         [](std::int64_t id, bool active) { return c::set_agent_active(db_conn(), id, active); });
  t.sync("agent_stats", args(arg_i64("agentId")),
         [](std::int64_t agent_id) { return c::agent_stats(db_conn(), agent_id); });
  // A missing agentId becomes nullopt, so "no agent" needs no reserved number and stays distinct
  // from id 0.
  t.sync("set_call_agent", args(arg_i64("callId"), arg_opt_i64("agentId")),
         [](std::int64_t call_id, OptId agent_id) { return c::set_call_agent(db_conn(), call_id, agent_id); });

  t.sync("phonebook_stats", [] { return c::phonebook_stats(db_conn()); });
  t.sync("backfill_phonebook", [] { return c::backfill_phonebook(db_conn()); });
}

}  // namespace qedrin::app
