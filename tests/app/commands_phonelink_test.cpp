/*
 * Covers the commands for missed calls, paired phones and phone events in three steps: bad
 * arguments, replies over a small hand-written data set, and database failures. The record test
 * changes its rows as it goes, so later expectations rest on earlier calls. Whole replies are
 * compared as text where possible, which also pins the field order of the JSON.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

using PhonelinkCommands = testing::CommandTest;

TEST_F(PhonelinkCommands, ArgumentErrorsNameTheKey) {
  // Each row spoils one key by leaving it out or giving it the wrong type. Near misses count as
  // wrong: 1 is not a boolean, 1.5 is not an integer and "30" is not a number.
  const struct {
    const char* cmd;
    const char* args;
    const char* key;
  } cases[] = {
      {"missed_calls", R"({"limit": 10})", "onlyOpen"},
      {"missed_calls", R"({"onlyOpen": 1, "limit": 10})", "onlyOpen"},
      {"missed_calls", R"({"onlyOpen": true, "limit": 1.5})", "limit"},
      {"set_missed_handled", R"({"done": true})", "id"},
      {"set_missed_handled", R"({"id": 1, "done": null})", "done"},
      {"delete_missed", R"({"id": "1"})", "id"},
      {"phone_events_recent", "{}", "limit"},
      {"phone_events_for", R"({"phone": 1010, "limit": 5})", "phone"},
      {"phone_events_for", R"({"phone": "0101"})", "limit"},
      {"phone_recovery_stats", R"({"days": "30"})", "days"},
  };
  for (const auto& c : cases) {
    const std::string reply = call(c.cmd, c.args);
    const std::string want = testing::invalid(c.key, c.cmd);
    EXPECT_EQ(reply.substr(0, want.size()), want) << c.cmd << " " << c.args << " -> " << reply;
  }
}

TEST_F(PhonelinkCommands, TheSevenRowsAnswerTheirRecords) {
  // The tables start empty, so ids follow the insert order: the 10:00 missed call is 1 and the
  // 11:00 call is 2.
  sql("INSERT INTO missed_calls(phone, at, note) VALUES('010-1234-5678','2026-03-05 10:00','급함'),"
      "('0215551234','2026-03-05 11:00',NULL);"
      "INSERT INTO phonebook(name, phone) VALUES('김철수','01012345678');"
      "INSERT INTO phone_devices(device_id, label, app_ver, paired_at, last_seen, events_total) "
      "VALUES('dev1','영업폰','1.2','2026-03-01 09:00:00','2026-03-05 12:00:00',2);"
      "INSERT INTO phone_events(event_id, device_id, phone, at, dir, kind, dur_sec, received_at) VALUES"
      "('e1','dev1','01012345678','2026-03-05 10:00:00','in','missed',0,'2026-03-05 10:00:05'),"
      "('e2','dev1','01099998888','2026-03-05 10:30:00','out','outgoing',42,'2026-03-05 10:30:05');");

  // Two calls are open, yet limit 0 gives one row, the newest: the limit is raised to at least 1
  // here.
  EXPECT_EQ(call("missed_calls", R"({"onlyOpen": true, "limit": 0})"),
            R"(ok: [{"id":2,"phone":"0215551234","at":"2026-03-05 11:00","note":null,"handled_at":null,)"
            R"("contact_name":null}])");
  EXPECT_EQ(call("set_missed_handled", R"({"id": 2, "done": true})"), "ok: null");
  // An id that doesn't exist is not an error.
  EXPECT_EQ(call("set_missed_handled", R"({"id": 777, "done": false})"), "ok: null");
  // Call 2 is now handled and drops out of the open list. The contact is found although the call's
  // number has dashes and the phonebook's has none.
  EXPECT_EQ(call("missed_calls", R"({"onlyOpen": true, "limit": 1000})"),
            R"(ok: [{"id":1,"phone":"010-1234-5678","at":"2026-03-05 10:00","note":"급함","handled_at":null,)"
            R"("contact_name":"김철수"}])");
  EXPECT_EQ(call("delete_missed", R"({"id": 1})"), "ok: null");
  // Deleting the same row twice gives the same answer.
  EXPECT_EQ(call("delete_missed", R"({"id": 1})"), "ok: null");
  const std::string all = call("missed_calls", R"({"onlyOpen": false, "limit": 10})");
  EXPECT_NE(all.find(R"("id":2)"), std::string::npos) << all;
  // The comma after the 1 keeps the search from matching an id that merely begins with 1, such as
  // 10.
  EXPECT_EQ(all.find(R"("id":1,)"), std::string::npos) << all;

  EXPECT_EQ(call("phone_devices"), R"(ok: [{"device_id":"dev1","label":"영업폰","app_ver":"1.2",)"
                                   R"("paired_at":"2026-03-01 09:00:00","last_seen":"2026-03-05 12:00:00",)"
                                   R"("events_total":2}])");
  EXPECT_EQ(call("phone_events_recent", R"({"limit": 1})"),
            R"(ok: [{"id":2,"event_id":"e2","device_id":"dev1","phone":"01099998888","at":"2026-03-05 10:30:00",)"
            R"("dir":"out","kind":"outgoing","dur_sec":42,"received_at":"2026-03-05 10:30:05"}])");
  // Here limit 0 reaches past the newest event, since e1 is older than e2; it doesn't shrink to
  // one row as it does for missed_calls.
  const std::string recent = call("phone_events_recent", R"({"limit": 0})");
  EXPECT_NE(recent.find(R"("event_id":"e1")"), std::string::npos) << recent;
  // The number is given in international form with spaces and dashes, and still finds the event
  // stored as 01012345678.
  const std::string for_number = call("phone_events_for", R"({"phone": " +82 10-1234-5678 ", "limit": 0})");
  const std::string first = R"(ok: [{"id":1,"event_id":"e1",)";
  EXPECT_EQ(for_number.substr(0, first.size()), first);
  EXPECT_EQ(for_number.find(R"("e2")"), std::string::npos);

  // A request for 365 days is cut to 90, and the reply shows the period actually used.
  EXPECT_EQ(call("phone_recovery_stats", R"({"days": 365})"),
            R"(ok: {"days":90,"missed_people":0,"recovered_people":0,"median_minutes":null,"pending":[]})");
}

TEST_F(PhonelinkCommands, StoreFailuresAreTheDatabasesText) {
  // With the tables gone, the commands must pass on SQLite's own message unchanged after the
  // "error: " prefix.
  sql("DROP TABLE phone_devices; DROP TABLE missed_calls;");
  EXPECT_EQ(call("phone_devices"), "error: no such table: phone_devices");
  EXPECT_EQ(call("delete_missed", R"({"id": 1})"), "error: no such table: missed_calls");
  EXPECT_EQ(call("phone_recovery_stats", R"({"days": 7})"), "error: no such table: missed_calls");
}

}  // namespace
}  // namespace qedrin::app
