/*
 * Seeds calls, phone events, callbacks, customers and phonebook rows, then checks how
 * build_caller_summary combines them for one number. Most tests ask through who(), and lines()
 * flattens the recent list so that a whole merge result fits in one string. The table-driven tests
 * reuse one database and delete the rows they vary before each case, while rows seeded ahead of
 * the loop stay in place.
 */
#include "phonelink/caller_summary.h"

#include <gtest/gtest.h>

#include <vector>

#include "phonelink/phonelink_fixture.h"

namespace qedrin::phonelink {
namespace {

using testing::Text;

class CallerSummaries : public testing::PhonelinkTest {
 protected:
  // ASSERT macros need a void function, so a failure is recorded with EXPECT and the test goes on
  // with an empty summary.
  CallerSummary who(const std::string& phone) {
    auto r = build_caller_summary(db_, phone);
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : CallerSummary{};
  }
  static std::string lines(const std::vector<TimelineLine>& recent) {
    std::string out;
    for (const auto& l : recent) out += l.at + " " + l.kind + (l.line.empty() ? "" : " " + l.line) + "; ";
    return out;
  }
};

TEST_F(CallerSummaries, OneSeededCallerInFull) {
  const std::string recent_day = day(1);
  // The number is spelt with hyphens, as bare digits and with +82 across these rows, and all must
  // meet in one summary. The memo yields its last non-blank line, trimmed: 마지막 줄.
  const auto call = add_call("010-1234-5678", rec_time(recent_day + " 10:00:00"), "김철수", "견적 문의 요약", "견적",
                             "첫 메모\n  마지막 줄  \n \n", R"({"todos":["샘플 발송"," 재견적 "]})");
  add_call("01012345678", rec_time(day(40) + " 09:00:00"), "옛 이름", "옛 요약");
  add_event("01012345678", recent_day + " 10:30:00", "missed");
  // The callback with a blank remind_at is listed ahead of the dated one, yet due skips it. Its
  // NULL call_id comes out as 0 and its empty note adds nothing to open_todos.
  run("INSERT INTO callbacks(phone, contact_name, call_id, remind_at, note) VALUES"
      "('01012345678','김철수',?1,'2026-03-06T01:00:00Z','샘플 발송'),"
      "('010-1234-5678','김철수',NULL,'','')",
      call);
  // The call holds this to-do with blanks around it, so the done mark matches only after trimming.
  // That leaves 샘플 발송 as the open one.
  run("INSERT INTO todo_done(call_id, todo) VALUES(?1, '재견적')", call);
  add_customer("김철수", std::nullopt, "+821012345678", "단골\n둘째 줄", "골드");

  const std::string id = std::to_string(call);
  // Two calls and one event make calls 3. The phone keeps the spelling asked for, minus the outer
  // blanks. Comparing text pins the key order too.
  EXPECT_EQ(
      to_json_text(Json(who(" +82 10 1234 5678 "))),
      R"({"phone":"+82 10 1234 5678","name":"김철수","calls":3,"last_at":")" + recent_day +
          R"( 10:30","last_summary":"견적 문의 요약","open_todos":["샘플 발송"],"due":"2026-03-06T01:00:00Z",)"
          R"("recent":[{"at":")" +
          recent_day + R"( 10:30","kind":"missed","line":""},{"at":")" + recent_day +
          R"( 10:00","kind":"rec","line":"견적"},{"at":")" + day(40) +
          R"( 09:00","kind":"rec","line":""}],"todo_items":[)"
          R"({"kind":"callback","id":2,"call_id":0,"phone":"010-1234-5678","name":"김철수","text":"","due":"","at":""},)"
          R"({"kind":"callback","id":1,"call_id":)" +
          id +
          R"(,"phone":"01012345678","name":"김철수","text":"샘플 발송","due":"2026-03-06T01:00:00Z","at":""},)"
          R"({"kind":"todo","id":0,"call_id":)" +
          id +
          R"(,"phone":"010-1234-5678","name":"김철수",)"
          R"("text":"샘플 발송","due":"","at":")" +
          recent_day +
          R"( 10:00"}],)"
          R"("customer":{"id":1,"name":"김철수","grade":"골드","note":"단골"},"last_memo":"마지막 줄"})");
}

TEST_F(CallerSummaries, NumbersThatGiveLittleOrNothing) {
  // U+3000, the ideographic space, counts as blank. Text without digits is no error: it gives an
  // empty summary with no customer key.
  auto blank = build_caller_summary(db_, " \u3000 ");
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error(), "전화번호가 비었습니다");
  EXPECT_EQ(to_json_text(Json(who("모름"))),
            R"({"phone":"모름","name":"","calls":0,"last_at":"","last_summary":"","open_todos":[],"due":"",)"
            R"("recent":[],"todo_items":[],"last_memo":""})");
  // 45 characters: the first 40 are the number and give the variants.
  const std::string long_number = "0101234567" + std::string(30, 'x') + "89999";
  // After the cut the digits left are 0101234567, which find this call. With the trailing 89999
  // there would be fifteen digits and no match.
  add_call("0101234567", rec_time("2024-03-05 10:00:00"));
  const auto s = who(long_number);
  EXPECT_EQ(s.phone, long_number.substr(0, 40));
  EXPECT_EQ(s.calls, 1);
}

TEST_F(CallerSummaries, LastContactNameAndCountFromEventsAndPhonebook) {
  const struct {
    const char* what;
    const char* call_at;   // nullptr: no call
    const char* event_at;  // nullptr: no event
    const char* last_at;
    std::int64_t calls;
    const char* name;
  } cases[] = {
      {"events only", nullptr, "2024-03-05 10:02:11", "2024-03-05 10:02", 1, "전화부 이름"},
      {"event after call", "2024-03-05T10:00:00+09:00", "2024-03-05 10:02:11", "2024-03-05 10:02", 2, "녹음 이름"},
      {"call after event", "2024-03-06T08:00:00+09:00", "2024-03-05 10:02:11", "2024-03-06 08:00", 2, "녹음 이름"},
      {"call only", "2024-03-05T10:00:00+09:00", nullptr, "2024-03-05 10:00", 1, "녹음 이름"},
  };
  // Seeded once, since the loop clears only calls and phone_events. This name is a fallback: a
  // recorded call's name wins even when an event is later.
  run("INSERT INTO phonebook(name, phone) VALUES('전화부 이름','010-2222-3333')");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM calls");
    run("DELETE FROM phone_events");
    if (c.call_at) add_call("01022223333", std::string(c.call_at), "녹음 이름");
    if (c.event_at) add_event("01022223333", c.event_at, "answered");
    const auto s = who("010-2222-3333");
    EXPECT_EQ(s.last_at, c.last_at);
    // An answered event two minutes after a call still counts, giving 2, although recent folds
    // such a pair into one entry.
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(s.name, c.name);
  }
}

TEST_F(CallerSummaries, RecentMergesEventsNearARecordedCall) {
  // Answered or outgoing events close to a recorded call are folded into it, before or after: 4
  // minutes merge, 6 do not. A missed one stays even in the same minute, listed after the call. Of
  // two close answered events the later remains. In the last case twelve entries are cut to the
  // newest five, 09:55 back to 09:35.
  const struct {
    const char* what;
    std::vector<const char*> calls;
    std::vector<std::pair<const char*, const char*>> events;  // at, kind
    const char* want;
  } cases[] = {
      {"answered four minutes after the call", {"10:00"}, {{"10:04", "answered"}}, "2024-03-05 10:00 rec; "},
      {"answered six minutes after",
       {"10:00"},
       {{"10:06", "answered"}},
       "2024-03-05 10:06 answered; 2024-03-05 10:00 rec; "},
      {"missed at the same minute is kept after the call",
       {"10:00"},
       {{"10:00", "missed"}},
       "2024-03-05 10:00 rec; 2024-03-05 10:00 missed; "},
      {"outgoing right before the call", {"10:00"}, {{"09:56", "outgoing"}}, "2024-03-05 10:00 rec; "},
      {"two answered two minutes apart",
       {},
       {{"10:00", "answered"}, {"10:02", "answered"}},
       "2024-03-05 10:02 answered; "},
      {"six calls and six events",
       {"09:00", "09:10", "09:20", "09:30", "09:40", "09:50"},
       {{"09:05", "missed"},
        {"09:15", "missed"},
        {"09:25", "missed"},
        {"09:35", "missed"},
        {"09:45", "missed"},
        {"09:55", "missed"}},
       "2024-03-05 09:55 missed; 2024-03-05 09:50 rec; 2024-03-05 09:45 missed; 2024-03-05 09:40 rec; "
       "2024-03-05 09:35 missed; "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM calls");
    run("DELETE FROM phone_events");
    for (const char* t : c.calls) add_call("01012345678", "2024-03-05T" + std::string(t) + ":00+09:00");
    for (const auto& [t, kind] : c.events) add_event("01012345678", "2024-03-05 " + std::string(t) + ":00", kind);
    EXPECT_EQ(lines(who("01012345678").recent), c.want);
  }
}

TEST_F(CallerSummaries, OpenTasksDueAndToDoLists) {
  run("INSERT INTO callbacks(phone, remind_at, note) VALUES"
      "('0315551234','', '견적'), ('0315551234','2026-05-01T00:00:00Z',''), "
      "('0315551234','2026-06-01T00:00:00Z','견적')");
  std::string todos = R"({"todos":["견적")";
  for (int i = 0; i < 7; ++i) todos += ",\"할일" + std::to_string(i) + "\"";
  todos += "]}";
  add_call("0315551234", rec_time("2024-01-01 10:00:00"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           R"({"todos":["아주 옛날 일"]})");
  add_call("031-555-1234", rec_time("2024-03-05 10:00:00"), std::nullopt, std::nullopt, std::nullopt, std::nullopt,
           todos);
  const auto s = who("0315551234");
  EXPECT_EQ(s.due, "2026-05-01T00:00:00Z");
  // Callback notes in order (twice, no check among them), then to-dos not yet listed.
  EXPECT_EQ(s.open_todos, (std::vector<std::string>{"견적", "견적", "할일0", "할일1", "할일2", "할일3"}));
  // Three callbacks come first, then five to-dos. The callback with an empty note keeps its place
  // here although open_todos skips it.
  ASSERT_EQ(s.todo_items.size(), 8u);
  EXPECT_EQ(s.todo_items[1].text, "");
  EXPECT_EQ(s.todo_items[3].kind, "todo");
  EXPECT_EQ(s.todo_items[3].text, "견적");
  EXPECT_EQ(s.todo_items[7].text, "할일3");
}

TEST_F(CallerSummaries, CustomerAndLastMemo) {
  // A call memo 30 days old is still used; at 31 days the last non-blank line of the customer
  // notes replaces it. The customer's note is the first line of those notes, without its carriage
  // return.
  const struct {
    const char* what;
    int memo_days_ago;  // -1: no call memo
    const char* notes;
    const char* note;
    const char* last_memo;
  } cases[] = {
      {"a call memo of 30 days ago", 30, "고객 메모", "고객 메모", "통화 메모"},
      {"a call memo of 31 days ago is not used", 31, "첫 줄\r\n둘째 줄\n   ", "첫 줄", "둘째 줄"},
      {"no memo and no notes", -1, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run("DELETE FROM calls");
    run("DELETE FROM customers");
    if (c.memo_days_ago >= 0)
      add_call("0101112222", rec_time(day(c.memo_days_ago) + " 00:00:00"), std::nullopt, std::nullopt, std::nullopt,
               "이전\n통화 메모");
    add_customer("고객", "0101112222", std::nullopt, std::string(c.notes));
    const auto s = who("0101112222");
    ASSERT_TRUE(s.customer.has_value());
    EXPECT_EQ(s.customer->note, c.note);
    EXPECT_EQ(s.last_memo, c.last_memo);
  }
  run("DELETE FROM customers");
  const std::string line70(70, 'n');
  add_customer("늦은 번호", std::nullopt, "0101112222", std::string(130, 'm'));
  add_customer("먼저", "0101112222", std::nullopt, line70 + "\n" + std::string(130, 'z'));
  // Inserted first, this row would have the lower id. Moved to 100 it comes after 먼저, the customer
  // that has to be picked.
  run("UPDATE customers SET id = 100 WHERE name = '늦은 번호'");
  const auto s = who("0101112222");
  ASSERT_TRUE(s.customer.has_value());
  EXPECT_EQ(s.customer->name, "먼저");
  // The last case above left no calls, so both texts come from the notes: 70 characters are cut to
  // 60 and 130 to 120, with the ellipsis added on top.
  EXPECT_EQ(s.customer->note, std::string(60, 'n') + "…");
  EXPECT_EQ(s.last_memo, std::string(120, 'z') + "…");
}

// The limit counts characters, not bytes: 가나다 takes nine bytes in UTF-8 yet fits in 3. Trimming
// comes first, so outer blanks do not use up the limit.
TEST(ClipText, TrimsAndCutsByCharacters) {
  EXPECT_EQ(clip_text("  가나다  ", 3), "가나다");
  EXPECT_EQ(clip_text("가나다라", 3), "가나다…");
  EXPECT_EQ(clip_text("\u3000", 3), "");
}

}  // namespace
}  // namespace qedrin::phonelink
