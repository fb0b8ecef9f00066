/*
 * Checks how events and devices reported by phones are stored and listed. Events go in through
 * record_phone_event, where the event id decides whether a report is new, and devices through
 * register_device, where a repeat call refreshes the existing row. The tests look at the tables
 * directly with SQL for stored values and use the list functions for order, limits and number
 * matching. An event never creates a device, so a device has to be registered before its events
 * are counted on it.
 */
#include "phonelink/events.h"

#include <gtest/gtest.h>

#include <regex>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

// record() supplies defaults, so a test spells out just the values it is about. It returns true
// for a newly stored event and false for a repeat; an error also gives false, but fails the test
// as well.
class PhoneEvents : public testing::PhonelinkTest {
 protected:
  bool record(const std::string& id, const std::string& dev = "dev1", const std::string& phone = "01012345678",
              const std::string& at = "2026-03-05 10:00:00", std::int64_t dur = 30) {
    auto r = record_phone_event(db_, id, dev, phone, at, "in", "answered", dur);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() && *r;
  }
};

TEST_F(PhoneEvents, AResentEventIsStoredOnceAndCountedOnce) {
  ASSERT_TRUE(register_device(db_, "dev1", "영업폰", "1.0").ok());
  EXPECT_TRUE(record("ev-1"));
  // Same id with another phone, time and duration: the first report wins, and the checks below
  // find its values unchanged and the device's total still at 1.
  EXPECT_FALSE(record("ev-1", "dev1", "01099998888", "2026-03-06 11:00:00", 99));
  EXPECT_EQ(count("SELECT COUNT(*) FROM phone_events"), 1);
  EXPECT_EQ(scalar("SELECT phone || '|' || at || '|' || dur_sec FROM phone_events"),
            "01012345678|2026-03-05 10:00:00|30");
  EXPECT_EQ(scalar("SELECT events_total FROM phone_devices"), "1");

  // Ids are cut to 200 characters: a difference after that is the same event.
  const std::string long_id(200, 'x');
  EXPECT_TRUE(record(long_id + "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"));
  EXPECT_FALSE(record(long_id + "b"));
  // The LIKE filter picks out the long id, since the ev-1 row from above is still in the table.
  EXPECT_EQ(scalar("SELECT length(event_id) FROM phone_events WHERE event_id LIKE 'x%'"), "200");
}

TEST_F(PhoneEvents, StoredValuesAreTrimmedDefaultedAndClamped) {
  EXPECT_TRUE(record("  ev-2  ", "", "  01012345678 ", "   ", -5));
  EXPECT_EQ(scalar("SELECT event_id || '|' || device_id || '|' || phone || '|' || dur_sec FROM phone_events"),
            "ev-2||01012345678|0");
  // The blank time was replaced by a full timestamp. Its value depends on the clock, so the check
  // covers the form alone.
  const std::string at = scalar("SELECT at FROM phone_events");
  EXPECT_TRUE(std::regex_match(at, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << at;
  // Neither an unknown nor an empty device gets a row.
  EXPECT_TRUE(record("ev-3", "never-paired"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM phone_devices"), 0);
}

TEST_F(PhoneEvents, RefusalsWriteNothing) {
  // The ideographic space U+3000 and the no-break space U+00A0 count as blank, as an ordinary
  // space does. In the second case both id and phone are blank, and the error shows that the id is
  // checked first.
  const struct {
    const char* event_id;
    const char* phone;
    std::string_view want;
  } cases[] = {
      {"", "010", kEmptyEventId},
      {" \u3000", "", kEmptyEventId},
      {"ev", " \u00a0", kEmptyPhone},
  };
  for (const auto& c : cases) {
    auto r = record_phone_event(db_, c.event_id, "d", c.phone, "", "in", "missed", 0);
    ASSERT_FALSE(r.ok()) << c.event_id;
    EXPECT_EQ(r.error(), c.want);
  }
  auto r = register_device(db_, "  ", "label", "1");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kEmptyDeviceId);
  // Counts cannot be negative, so a sum of 0 means both tables are empty.
  EXPECT_EQ(count("SELECT COUNT(*) FROM phone_events") + count("SELECT COUNT(*) FROM phone_devices"), 0);
}

TEST_F(PhoneEvents, RegisteringAgainRefreshesButKeepsWhatIsNotSent) {
  ASSERT_TRUE(register_device(db_, "dev1", "영업폰", "1.0").ok());
  // Both times are moved into the past because two registrations within the same second would
  // otherwise leave no visible change in last_seen.
  run("UPDATE phone_devices SET paired_at='2020-01-01 00:00:00', last_seen='2020-01-01 00:00:00'");
  ASSERT_TRUE(register_device(db_, "dev1", "", "").ok());
  EXPECT_EQ(scalar("SELECT label || '|' || app_ver || '|' || paired_at FROM phone_devices"),
            "영업폰|1.0|2020-01-01 00:00:00");
  EXPECT_NE(scalar("SELECT last_seen FROM phone_devices"), "2020-01-01 00:00:00");
  // Label and version are kept or replaced separately: the new label is taken while the empty
  // version leaves 1.0 in place.
  ASSERT_TRUE(register_device(db_, "dev1", "새 이름", "").ok());
  EXPECT_EQ(scalar("SELECT label || '|' || app_ver FROM phone_devices"), "새 이름|1.0");

  ASSERT_TRUE(register_device(db_, "dev2", "", "").ok());
  // Makes dev2 the one seen longest ago, so dev1 must be listed first although dev2 was registered
  // after it.
  run("UPDATE phone_devices SET last_seen='2019-01-01 00:00:00' WHERE device_id='dev2'");
  auto devices = phone_devices(db_);
  ASSERT_TRUE(devices.ok()) << devices.error();
  ASSERT_EQ(devices->size(), 2u);
  EXPECT_EQ((*devices)[0].device_id, "dev1");
  // The first 46 characters end just inside the key after app_ver, before the timestamps, whose
  // values vary from run to run.
  EXPECT_EQ(to_json_text(Json((*devices)[1])).substr(0, 46), R"({"device_id":"dev2","label":"","app_ver":"","p)");
}

TEST_F(PhoneEvents, ListsHonourTheirLimitsAndMatchEitherSpelling) {
  // Even numbers go to 0215551234 and odd ones to 01012345678, 60 events each, one second apart.
  // The last, i = 119, is at 10:01:59 and belongs to the 010 number.
  for (int i = 0; i < 120; ++i) {
    char at[32];
    std::snprintf(at, sizeof at, "2026-03-05 10:%02d:%02d", i / 60, i % 60);
    record("ev" + std::to_string(i), "", i % 2 ? "01012345678" : "0215551234", at);
  }
  const struct {
    std::int64_t limit;
    std::size_t want;
  } recent[] = {{0, 100}, {-3, 100}, {7, 7}, {1000, 120}};
  // Zero and negative limits fall back to 100 here, and 1000 returns the 120 rows there are. The
  // newest event leads whatever the limit.
  for (const auto& c : recent) {
    auto list = phone_events_recent(db_, c.limit);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->size(), c.want) << c.limit;
    EXPECT_EQ(list->front().at, "2026-03-05 10:01:59");
  }
  const struct {
    const char* phone;
    std::int64_t limit;
    std::size_t want;
  } per_number[] = {
      {"+82 10-1234-5678", 0, 50}, {" 010-1234-5678 ", -1, 50}, {"01012345678", 100, 60}, {"   ", 10, 0},
      {"0215551234", 5, 5},
  };
  // For a single number the fallback is 50, fewer than the 60 stored. The +82 form finds events
  // stored with a leading 0, and a blank number matches nothing, not everything.
  for (const auto& c : per_number) {
    auto list = phone_events_for(db_, c.phone, c.limit);
    ASSERT_TRUE(list.ok()) << list.error();
    EXPECT_EQ(list->size(), c.want) << c.phone;
  }
  auto first = phone_events_for(db_, "010 1234 5678", 1);
  ASSERT_TRUE(first.ok() && first->size() == 1);
  // Ids start at 1 while the loop started at 0, so ev119 has id 120. received_at is copied from
  // the row itself because it comes from the clock.
  EXPECT_EQ(to_json_text(Json(first->front())),
            R"({"id":120,"event_id":"ev119","device_id":"","phone":"01012345678","at":"2026-03-05 10:01:59",)"
            R"("dir":"in","kind":"answered","dur_sec":30,"received_at":")" +
                first->front().received_at + "\"}");
}

}  // namespace
}  // namespace qedrin::phonelink
