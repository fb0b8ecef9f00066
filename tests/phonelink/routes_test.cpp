/*
 * Checks the route bodies that turn a request body into a status and a reply, working directly on
 * the fixture's database with no server in between. Event bodies are first tested through the
 * parser alone, for refusals of the whole request and for the reshaping of single events. The
 * handler tests then send the same body twice to show that repeated deliveries are counted as
 * duplicates, and look into the tables to see what was stored.
 */
#include "phonelink/routes.h"

#include <gtest/gtest.h>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

using Routes = testing::PhonelinkTest;

// Folds status, content kind and body into one string, so a single comparison covers all three and
// a failure shows the whole reply.
std::string shown(const RouteReply& r) { return std::to_string(r.status) + (r.json ? " json " : " text ") + r.body; }

// Builds a well-formed body of n events that differ only in their id, so that the count is the one
// thing a test varies. The comma goes before every event but the first, which keeps the JSON valid
// for n of 0 and 1 too.
std::string many_events(int n) {
  std::string body = R"({"events":[)";
  for (int i = 0; i < n; ++i) {
    if (i) body += ',';
    body += R"({"id":"e)" + std::to_string(i) + R"(","phone":"01012345678","at":"2026-03-05 10:00:00"})";
  }
  return body + "]}";
}

// The checks run from the outside in: valid JSON, then the presence of events, then its type, then
// the count. An array at the top has no members, so it reports events as missing, while an
// explicit null is present and is refused for its type.
TEST(EventsBody, WholeRequestRefusals) {
  const struct {
    std::string body;
    const char* want;
  } cases[] = {
      {"{events", "본문이 JSON 이 아닙니다"},
      {"", "본문이 JSON 이 아닙니다"},
      {"{}", "events 가 없습니다"},
      {"[1,2]", "events 가 없습니다"},
      {R"({"events":{"id":"x"}})", "events 가 배열이 아닙니다"},
      {R"({"events":null})", "events 가 배열이 아닙니다"},
      {many_events(51), "이벤트가 너무 많습니다(최대 50)"},
  };
  for (const auto& c : cases) {
    auto r = parse_events_body(c.body);
    ASSERT_FALSE(r.ok()) << c.body;
    EXPECT_EQ(r.error(), c.want) << c.body;
  }
  // Exactly 50 events still pass; the refused body above has one more.
  auto fifty = parse_events_body(many_events(50));
  ASSERT_TRUE(fifty.ok());
  EXPECT_EQ(fifty->size(), 50u);
}

// An event needs a text id, a phone with at least one digit and a time; without one of them it is
// dropped and the request still succeeds. Other fields fall back instead: any dir but the exact
// "out" becomes "in", an unknown kind becomes "missed", and a duration that is not a whole number
// from 0 up to the signed 64-bit maximum becomes 0. The case with 9223372036854775808 is one above
// that maximum.
TEST(EventsBody, EachEventIsSkippedOrReshaped) {
  const struct {
    const char* event;
    const char* want;  // "" when skipped; else id|phone|at|dir|kind|dev|dur
  } cases[] = {
      {R"({"id":"a","phone":"+82 10-1234-5678","at":"t","dir":"out","kind":"dialed","dev":"d1","dur":42})",
       "a|01012345678|t|out|dialed|d1|42"},
      {R"({"id":"a","phone":"010","at":"t","dir":"OUT","kind":"Answered","dur":1.5})", "a|010|t|in|missed||0"},
      {R"({"id":"a","phone":"010","at":"t","dir":"x","kind":"blocked","dur":-3})", "a|010|t|in|blocked||0"},
      {R"({"id":"a","phone":"010","at":"t","kind":7,"dur":"10","dev":5})", "a|010|t|in|missed||0"},
      {R"({"id":"a","phone":"010","at":"t","dur":9223372036854775808})", "a|010|t|in|missed||0"},
      {R"({"id":"","phone":"010","at":"t"})", ""},
      {R"({"id":12,"phone":"010","at":"t"})", ""},
      {R"({"id":"a","phone":"없음","at":"t"})", ""},
      {R"({"id":"a","phone":"010"})", ""},
      {R"({"id":"a","phone":"010","at":""})", ""},
      {R"("a string")", ""},
  };
  for (const auto& c : cases) {
    auto r = parse_events_body(std::string(R"({"events":[)") + c.event + "]}");
    ASSERT_TRUE(r.ok()) << r.error();
    // Stays empty when the event was skipped, which is how the table marks a skipped one.
    std::string got;
    if (!r->empty()) {
      const PhoneEventIn& e = r->front();
      got = e.id + "|" + e.phone + "|" + e.at + "|" + e.dir + "|" + e.kind + "|" + e.dev + "|" + std::to_string(e.dur);
    }
    EXPECT_EQ(got, c.want) << c.event;
  }
  // An overlong id is cut to 200 characters rather than refused, so ids that differ only after
  // that point would become equal.
  auto long_id = parse_events_body(R"({"events":[{"id":")" + std::string(250, 'i') + R"(","phone":"1","at":"t"}]})");
  ASSERT_TRUE(long_id.ok() && long_id->size() == 1);
  EXPECT_EQ(long_id->front().id.size(), 200u);
}

TEST_F(Routes, CallEventsCountNewDuplicateAndRegisterTheDevice) {
  // A name-only recording that the phone's log can give a number.
  run("INSERT INTO calls(file_path, file_name, contact_name, called_at, duration_sec, direction) "
      "VALUES('/r/1.m4a','1.m4a','거래처',?1,60,'outbound')",
      rec_time(day(1) + " 10:00:00"));
  // Event a comes 90 seconds after the start of the 60-second recording and has the same
  // direction, which is close enough to lend it its number. Event c has no phone and is dropped
  // while parsing, so it appears in none of the three counts.
  const std::string body = R"({"events":[)"
                           R"({"id":"a","phone":"010-1234-5678","at":")" +
                           day(1) +
                           R"( 10:01:30","dir":"out","kind":"outgoing","dev":" "},)"
                           R"({"id":"b","phone":"010","at":"2026-03-05 10:00","dev":"phone-7"},)"
                           R"({"id":"c","phone":"","at":"2026-03-05 10:00","dev":"other"}]})";
  EXPECT_EQ(shown(handle_call_events(db_, body)), R"(200 json {"ok":2,"dup":0,"bad":0})");
  // A blank device id is no device: the phone named next is the one seen.
  EXPECT_EQ(scalar("SELECT device_id || '|' || label || '|' || events_total FROM phone_devices"), "phone-7||0");
  // The number is filled in without its hyphens.
  EXPECT_EQ(scalar("SELECT phone FROM calls"), "01012345678");
  // The same ids arrive again, as when a phone repeats a delivery, and nothing new is stored.
  EXPECT_EQ(shown(handle_call_events(db_, body)), R"(200 json {"ok":0,"dup":2,"bad":0})");
  EXPECT_EQ(shown(handle_call_events(db_, R"({"events":[]})")), R"(200 json {"ok":0,"dup":0,"bad":0})");
  EXPECT_EQ(shown(handle_call_events(db_, many_events(51))), "400 text 이벤트가 너무 많습니다(최대 50)");
  // The oversized request was refused as a whole, so only the two events of the first delivery are
  // there.
  EXPECT_EQ(count("SELECT COUNT(*) FROM phone_events"), 2);
}

// Five contacts are sent but the counts add up to four, so one of them is left out without being
// counted. The repeated number counts as a duplicate within the same request, because both
// spellings come down to the same digits. The filled count is the recording that had a name but no
// number.
TEST_F(Routes, ContactsAddCountAndBackfill) {
  run("INSERT INTO calls(file_path, file_name, contact_name) VALUES('/r/1.m4a','1.m4a','홍길동')");
  const std::string body = R"({"contacts":[)"
                           R"({"name":"홍길동","phone":"010-1234-5678"},)"
                           R"({"name":"  ","phone":"01099998888"},)"
                           R"({"name":"짧은번호","phone":"12345"},)"
                           R"({"name":"번호없음","phone":"없음"},)"
                           R"({"name":"홍길동","phone":"01012345678"}]})";
  EXPECT_EQ(shown(handle_contacts(db_, body)), R"(200 json {"ok":1,"dup":1,"bad":2,"filled":1})");
  EXPECT_EQ(scalar("SELECT source FROM phonebook"), "tovan");
  // On the second delivery the accepted contact has become a duplicate too, and no recording is
  // left to fill.
  EXPECT_EQ(shown(handle_contacts(db_, body)), R"(200 json {"ok":0,"dup":2,"bad":2,"filled":0})");
  EXPECT_EQ(shown(handle_contacts(db_, R"({"contacts":[]})")), R"(200 json {"ok":0,"dup":0,"bad":0,"filled":0})");
  const struct {
    std::string body;
    const char* want;
  } refusals[] = {
      {"nope", "400 text 본문이 JSON 이 아닙니다"},
      {R"({"events":[]})", "400 text contacts 가 없습니다"},
      {R"({"contacts":"x"})", "400 text contacts 가 배열이 아닙니다"},
  };
  for (const auto& c : refusals) EXPECT_EQ(shown(handle_contacts(db_, c.body)), c.want);
}

// The replies are computed while the table is being built, from top to bottom, and share one
// database. The order matters: "missed again" is a duplicate only because the row before it stored
// the call. A malformed request answers 400, whereas a callback that does not exist answers 200
// with ok false. A wrong kind is reported even when the id is missing as well.
TEST_F(Routes, MemoDoneAndMissedAnswerTheirStoreResults) {
  const struct {
    const char* what;
    std::string reply;
    const char* want;
  } cases[] = {
      {"memo as an array", shown(handle_memo(db_, R"(["01012345678","메모"])")), "400 text 메모가 비었습니다"},
      {"memo not JSON", shown(handle_memo(db_, "{")), "400 text 본문이 JSON 이 아닙니다"},
      {"memo filed", shown(handle_memo(db_, R"({"phone":"01012345678","text":"메모","dev":7})")),
       R"(200 json {"ok":true,"where":"new"})"},
      {"done with a string id", shown(handle_done(db_, R"({"kind":"callback","id":"3"})")), "400 text id 가 없습니다"},
      {"done of another kind", shown(handle_done(db_, R"({"kind":"note"})")),
       "400 text kind 는 callback 또는 todo 입니다"},
      {"done of no such callback", shown(handle_done(db_, R"({"kind":"callback","id":3})")),
       R"(200 json {"ok":false})"},
      {"missed", shown(handle_missed(db_, "010-1111-2222", "2026-03-05 10:00", "부재중")), "200 text ok"},
      {"missed again", shown(handle_missed(db_, "010-1111-2222", "2026-03-05 10:00", "")), "200 text dup"},
      {"missed without caller", shown(handle_missed(db_, "", "2026-03-05 10:00", "")), "400 text 번호가 비어 있습니다"},
      {"who without phone", shown(handle_who(db_, "")), "400 text 전화번호가 비었습니다"},
      {"todos", shown(handle_todos(db_)), R"(200 json {"items":[]})"},
      {"stats", shown(handle_stats(db_, -4)),
       R"(200 json {"days":1,"missed_people":0,"recovered_people":0,"median_minutes":null,"pending":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.reply, c.want) << c.what;
  run("INSERT INTO callbacks(phone, remind_at) VALUES('0101','2026-03-05T00:00:00Z')");
  EXPECT_EQ(shown(handle_done(db_, R"({"kind":"callback","id":1})")), R"(200 json {"ok":true})");
}

}  // namespace
}  // namespace qedrin::phonelink
