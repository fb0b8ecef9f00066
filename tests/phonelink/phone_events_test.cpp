/*
 * Checks backfill_phones_from_events, which gives a recorded call without a number the number of a
 * phone event close to it in time. One table of cases fixes the time windows, the part played by
 * direction, and what happens when events disagree or the phonebook contradicts them. A second
 * test fixes which calls are considered and how the range of days is limited. Both seed rows on
 * days relative to the database's local date, run the backfill, and compare the count it returns
 * and the phone column with what they expect.
 */
#include "phonelink/phone_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/all_schema_parts.h"
#include "support/store_runtime.h"

namespace qedrin::phonelink {
namespace {

using store::Database;

// The first character of time decides how the test expands it: after '-' the rest is stored as
// written, "+1 " puts the rest on the following day, and anything else falls on the call's day.
struct Ev {
  const char* time;  // "HH:MM:SS" on the call's day, or a full text when it holds a '-'
  const char* dir;
  const char* kind;
  const char* phone;
};

class PhoneBackfill : public testing::StoreTest {
 protected:
  PhoneBackfill() : StoreTest(testing::all_schema_parts()) {}

  // Values are bound to ?1, ?2 and so on in order, and an empty optional becomes NULL. A failed
  // ASSERT_TRUE leaves only this function, so the calling test runs on.
  template <typename... Args>
  void run(const std::string& text, const Args&... values) {
    auto done = store->with([&](Database& db) -> Status {
      auto stmt = db.prepare(text);
      if (!stmt.ok()) return err(stmt.error());
      QEDRIN_TRY_STATUS(stmt->bind_all(values...));
      return stmt->run();
    });
    ASSERT_TRUE(done.ok()) << done.error();
  }
  std::string day(int days_ago) {
    return scalar("SELECT date('now','localtime','-" + std::to_string(days_ago) + " days')");
  }
  void add_call(const std::string& path, const std::optional<std::string>& called_at, std::int64_t duration,
                const std::optional<std::string>& direction, const std::optional<std::string>& contact = std::nullopt,
                const std::optional<std::string>& phone = std::nullopt) {
    // ?1 serves as both path and file name, so six values fill seven columns.
    run("INSERT INTO calls(file_path, file_name, called_at, duration_sec, direction, contact_name, phone) "
        "VALUES(?1,?1,?2,?3,?4,?5,?6)",
        path, called_at, duration, direction, contact, phone);
  }
  void add_event(const std::string& at, const std::string& dir, const std::string& kind, const std::string& phone) {
    // The counter runs on through all cases of a test, so no two events share an id.
    run("INSERT INTO phone_events(event_id, device_id, phone, at, dir, kind) VALUES(?1,'',?2,?3,?4,?5)",
        "e" + std::to_string(++events_), phone, at, dir, kind);
  }
  // Gives the number of calls filled; an error gives 0 and also fails the test.
  std::uint64_t backfill(std::int64_t days) {
    auto n = backfill_phones_from_events(*store, days);
    EXPECT_TRUE(n.ok()) << n.error();
    return n.ok() ? *n : 0;
  }

 private:
  int events_ = 0;
};

TEST_F(PhoneBackfill, EventsNearTheCallGiveItsNumber) {
  const char* kA = "01012345678";
  const char* kB = "01099998888";
  // An outgoing event is measured from the call's end. With a start of 10:00:00 and 60 seconds the
  // end is 10:01:00, so 09:59:30 and 10:02:30 still match, 90 seconds off, and 10:02:31 does not.
  // A dialed event is measured from the start and must not follow it: 09:58:00 and 10:00:00 match,
  // 09:57:59 and 10:00:01 do not.
  const struct {
    const char* what;
    // An outbound call takes an outgoing event only with dir "out", an inbound call an answered
    // one only with "in" and no dialed one. An open direction takes answered events of either dir
    // and dialed ones. For dialed events dir plays no part: "in" matches as well.
    const char* direction;  // nullptr: open
    const char* start;
    // Numbers listed under the contact's name restrict the result: the event's number must be
    // among them, whatever its spelling, so +82 10-1234-5678 admits 01012345678. A name that the
    // phonebook lacks restricts nothing.
    const char* contact;            // nullptr: none
    std::vector<const char*> book;  // phonebook numbers of the contact
    // Matching events must agree on one number. Two different ones leave the call without any,
    // rather than the nearer one winning, and a blank number is passed over.
    std::vector<Ev> events;
    const char* want;  // "" left without a number
  } cases[] = {
      {"outgoing 90 s after the end", "outbound", "10:00:00", nullptr, {}, {{"10:02:30", "out", "outgoing", kA}}, kA},
      {"outgoing 91 s after the end", "outbound", "10:00:00", nullptr, {}, {{"10:02:31", "out", "outgoing", kA}}, ""},
      {"outgoing 90 s before the end", "outbound", "10:00:00", nullptr, {}, {{"09:59:30", "out", "outgoing", kA}}, kA},
      {"outgoing of the other direction",
       "outbound",
       "10:00:00",
       nullptr,
       {},
       {{"10:01:00", "in", "outgoing", kA}},
       ""},
      {"dialed 120 s before the start", "outbound", "10:00:00", nullptr, {}, {{"09:58:00", "out", "dialed", kA}}, kA},
      {"dialed at the start", "outbound", "10:00:00", nullptr, {}, {{"10:00:00", "in", "dialed", kA}}, kA},
      {"dialed 121 s before", "outbound", "10:00:00", nullptr, {}, {{"09:57:59", "out", "dialed", kA}}, ""},
      {"dialed after the start", "outbound", "10:00:00", nullptr, {}, {{"10:00:01", "out", "dialed", kA}}, ""},
      {"incoming never takes a dial", "inbound", "10:00:00", nullptr, {}, {{"09:59:00", "out", "dialed", kA}}, ""},
      {"incoming answered in", "inbound", "10:00:00", nullptr, {}, {{"10:01:00", "in", "answered", kA}}, kA},
      {"incoming answered out", "inbound", "10:00:00", nullptr, {}, {{"10:01:00", "out", "answered", kA}}, ""},
      {"open direction, answered out", nullptr, "10:00:00", nullptr, {}, {{"10:01:10", "out", "answered", kA}}, kA},
      {"open direction, dialed before", nullptr, "10:00:00", nullptr, {}, {{"09:59:00", "in", "dialed", kA}}, kA},
      {"two events disagree",
       nullptr,
       "10:00:00",
       nullptr,
       {},
       {{"10:01:00", "in", "answered", kA}, {"09:59:00", "out", "dialed", kB}},
       ""},
      {"two events agree",
       nullptr,
       "10:00:00",
       nullptr,
       {},
       {{"10:01:00", "in", "answered", kA}, {"09:59:00", "out", "dialed", kA}},
       kA},
      {"a matching event without a number adds nothing",
       nullptr,
       "10:00:00",
       nullptr,
       {},
       {{"10:01:00", "in", "answered", "  "}, {"10:01:05", "in", "answered", kA}},
       kA},
      {"the phonebook names other numbers",
       "outbound",
       "10:00:00",
       "거래처",
       {"010-5555-6666"},
       {{"10:01:00", "out", "outgoing", kA}},
       ""},
      {"the phonebook holds it in another form",
       "outbound",
       "10:00:00",
       "거래처",
       {"010-5555-6666", "+82 10-1234-5678"},
       {{"10:01:00", "out", "outgoing", kA}},
       kA},
      {"a contact the phonebook does not know",
       "outbound",
       "10:00:00",
       "모르는 이",
       {},
       {{"10:01:00", "out", "outgoing", kA}},
       kA},
      {"other kinds and unreadable times are ignored",
       nullptr,
       "10:00:00",
       nullptr,
       {},
       {{"10:01:00", "in", "missed", kB},
        {"10:01:00", "in", "blocked", kB},
        {"-어제 저녁", "in", "answered", kB},
        {"10:01:00", "in", "answered", kA}},
       kA},
      {"late evening meets the next day's events",
       "outbound",
       "23:59:30",
       nullptr,
       {},
       {{"+1 00:00:45", "out", "outgoing", kA}},
       kA},
  };
  // With the call two days back, the day after it is in the past too, and both lie within the
  // three days asked for below.
  const std::string d = day(2);
  const std::string next = day(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last query of a case has no WHERE and relies on a single call; old events or phonebook
    // rows would change the match.
    sql("DELETE FROM calls; DELETE FROM phone_events; DELETE FROM phonebook;");
    // Calls carry a 'T' and an offset, events a blank and no zone, so the backfill has to read
    // both forms.
    add_call("/r/a.m4a", d + "T" + c.start + "+09:00", 60,
             c.direction ? std::optional<std::string>(c.direction) : std::nullopt,
             c.contact ? std::optional<std::string>(c.contact) : std::nullopt);
    for (const char* number : c.book)
      run("INSERT INTO phonebook(name, phone) VALUES(?1, ?2)", std::string(c.contact), std::string(number));
    for (const Ev& e : c.events) {
      const std::string t = e.time;
      // "+1 00:00:45" loses three characters and lands on the next day, 15 seconds after a call
      // that began at 23:59:30 ended. "-어제 저녁" loses its dash and stays unreadable as a time.
      const std::string at = t[0] == '-' ? t.substr(1) : t[0] == '+' ? next + " " + t.substr(3) : d + " " + t;
      add_event(at, e.dir, e.kind, e.phone);
    }
    const bool filled = *c.want != '\0';
    EXPECT_EQ(backfill(3), filled ? 1u : 0u);
    EXPECT_EQ(scalar("SELECT COALESCE(phone,'') FROM calls"), c.want);
  }
}

TEST_F(PhoneBackfill, OnlyRecentNumberlessCallsWithALengthAreConsidered) {
  const std::string kA = "01012345678";
  // The event at 10:01:00 is in reach even of a call of length 0, so a call can be left out only
  // for its own fields or its age. One number for all events keeps calls of the same day from
  // causing a disagreement.
  auto call_with_event = [&](const std::string& path, int days_ago, std::int64_t duration,
                             const std::optional<std::string>& phone = std::nullopt, bool called = true) {
    const std::string d = day(days_ago);
    add_call(path, called ? std::optional<std::string>(d + "T10:00:00+09:00") : std::nullopt, duration, "outbound",
             std::nullopt, phone);
    add_event(d + " 10:01:00", "out", "outgoing", kA);
  };
  call_with_event("/r/zero.m4a", 1, 0);
  call_with_event("/r/no-time.m4a", 1, 60, std::nullopt, false);
  call_with_event("/r/has-number.m4a", 1, 60, "0211112222");
  // An empty number counts as missing, just as NULL does.
  call_with_event("/r/empty-number.m4a", 1, 60, "");
  call_with_event("/r/two-days.m4a", 2, 60);
  call_with_event("/r/thirty-days.m4a", 30, 60);
  call_with_event("/r/thirty-one-days.m4a", 31, 60);

  EXPECT_EQ(backfill(0), 1u);  // 0 counts as one day: yesterday's call only
  EXPECT_EQ(scalar("SELECT phone FROM calls WHERE file_path='/r/empty-number.m4a'"), kA);
  // Yesterday's call is filled by now, which leaves those of two and thirty days ago.
  EXPECT_EQ(backfill(45), 2u);  // 45 counts as 30
  EXPECT_EQ(scalar("SELECT COALESCE(phone,'-') FROM calls WHERE file_path='/r/thirty-one-days.m4a'"), "-");
  EXPECT_EQ(scalar("SELECT phone FROM calls WHERE file_path='/r/has-number.m4a'"), "0211112222");
  // Still NULL are the call of length 0, the one without a time and the one 31 days old.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM calls WHERE phone IS NULL"), "3");
  // Filled calls are no longer candidates, so a repeated run changes nothing.
  EXPECT_EQ(backfill(45), 0u);
}

}  // namespace
}  // namespace qedrin::phonelink
