/*
 * Exercises the writes and reads of call rows: scanning in, saving results, editing, deleting, the
 * JSON forms, and the full-text index that follows the text. The store tests act through the
 * store's functions and then look again from another side, by a fresh read of the row or by raw
 * SQL, which also plants values of the wrong kind. They count on a new archive each: ids begin at
 * 1, and several raw statements name no id because a single row is there. The JSON text and
 * speaker parsing tests need no store.
 */
#include "store/calls.h"

#include <gtest/gtest.h>

#include "core/json.h"
#include "core/time.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::StoreTest;
using Opt = std::optional<std::string>;

// A failed or empty read fails the test but goes on with a default Call, so the caller's
// comparisons never dereference nothing.
Call fetch(Store& s, std::int64_t id) {
  auto c = get_call(s, id);
  EXPECT_TRUE(c.ok() && *c) << (c.ok() ? "no such call" : c.error());
  return c.ok() && *c ? **c : Call{};
}

// The FTS index's own pages: they change exactly when the index is written.
std::string fts_pages(StoreTest& t) { return t.scalar("SELECT group_concat(hex(block)) FROM calls_fts_data"); }

// The query lands between SQL quotes, so it must hold no single quote; the double quotes callers
// add make it a phrase. group_concat over no rows is NULL, which IFNULL turns into the empty
// string.
std::string match_ids(StoreTest& t, const std::string& query) {
  return t.scalar("SELECT IFNULL(group_concat(rowid), '') FROM calls_fts WHERE calls_fts MATCH '" + query + "'");
}

TEST_F(StoreTest, CallHasItsEighteenMembersInOrder) {
  const auto id =
      insert_scanned_call(*store, "/rec/010-1234-5678_20240305.m4a", "010-1234-5678_20240305.m4a", Opt{"01012345678"},
                          std::nullopt, "phone", Opt{"inbound"}, Opt{"2024-03-05T09:07:30+09:00"});
  ASSERT_TRUE(id.ok()) << id.error();
  const auto j = call_to_json(fetch(*store, *id));
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // Compared as a vector, so a moved member fails as surely as a renamed or added one.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "file_path", "file_name", "phone", "contact_name", "contact_type",
                                            "direction", "called_at", "duration_sec", "transcript", "summary", "memo",
                                            "status", "error", "handled_by_agent_id", "category", "summary_line",
                                            "stream_path"}));
  // Pins the values as well: unset members are written as null, not left out, and a freshly
  // scanned call has duration 0 and status pending.
  EXPECT_EQ(j.dump(),
            "{\"id\":1,\"file_path\":\"/rec/010-1234-5678_20240305.m4a\",\"file_name\":\"010-1234-5678_"
            "20240305.m4a\",\"phone\":\"01012345678\",\"contact_name\":null,\"contact_type\":\"phone\","
            "\"direction\":\"inbound\",\"called_at\":\"2024-03-05T09:07:30+09:00\",\"duration_sec\":0,"
            "\"transcript\":null,\"summary\":null,\"memo\":null,\"status\":\"pending\",\"error\":null,"
            "\"handled_by_agent_id\":null,\"category\":null,\"summary_line\":null,\"stream_path\":null}");
}

// The list text written from the records is the document's text to the
// byte: what the page parses does not depend on which writer wrote it.
TEST(CallsJsonText, IsTheTextOfTheDocument) {
  // Stays at its defaults, while full carries what a text writer can get wrong: quotes,
  // backslashes, control characters, an embedded NUL and broken UTF-8.
  Call plain;
  Call full;
  // This is -(2^53 + 1); a detour through double would round it to -9007199254740992.
  full.id = -9007199254740993;  // past a double's whole numbers
  full.file_path = "C:\\녹음\\\"따옴표\".m4a";
  // The NUL is appended as a char because a string built from a literal would end at it.
  full.file_name = std::string("tab\tnl\ncr\rnul") + '\0' + "\x1f";
  full.phone = "010-1234-5678";
  full.contact_name = "홍길동 😀";
  full.direction = "inbound";
  full.called_at = "2024-03-05T09:07:30+09:00";
  full.duration_sec = 3600;
  // Two ways to be ill formed: ED A0 80 encodes a surrogate, and the closing C3 is a lead byte
  // with nothing after it.
  full.transcript = std::string("상담원: 안녕하세요\n고객: 네 ") + "\xED\xA0\x80" + " 끝 \xC3";  // ill-formed bytes
  full.summary = "";
  full.memo = "a\\b/c";
  full.status = "done";
  // 7F is a control character that JSON lets stand unescaped; F0 9F 98 is a four-byte character
  // cut after its third byte.
  full.error = "\x7f\xF0\x9F\x98";
  full.handled_by_agent_id = 42;
  full.category = "견적";
  full.summary_line = "요약";
  full.stream_path = "/tmp/s.opus";
  // Covers the empty list, single records and the separators between several.
  const std::vector<std::vector<Call>> cases = {{}, {plain}, {full}, {plain, full, plain}};
  for (const auto& calls : cases) EXPECT_EQ(calls_json_text(calls), to_json_text(Json(calls))) << calls.size();
}

TEST_F(StoreTest, RowMapperReadsByNameAndRefusesWrongKinds) {
  add_call("/rec/a.m4a");
  sql("UPDATE calls SET handled_by_agent_id=7, memo='메모' WHERE id=1");
  auto reordered = store->with([](Database& db) -> Result<Call> {
    // The star repeats stream_path and memo, and extra belongs to no member, so a reader going by
    // position would fill the wrong members.
    auto stmt = db.prepare("SELECT stream_path, 'x' AS extra, memo, * FROM calls");
    if (!stmt.ok()) return err(stmt.error());
    // read_call_row reads the row the statement stands on, so the step has to come first.
    auto row = stmt->step();
    if (!row.ok() || !*row) return err("no row");
    return read_call_row(*stmt);
  });
  ASSERT_TRUE(reordered.ok()) << reordered.error();
  EXPECT_EQ(reordered->handled_by_agent_id, std::optional<std::int64_t>(7));
  EXPECT_EQ(reordered->memo, Opt{"메모"});

  struct Case {
    const char* what;
    const char* select;
  };
  // The first column of a name is the one read, so the odd one goes first.
  const Case bad[] = {{"a column missing", "SELECT id, file_path FROM calls"},
                      {"text where a number belongs", "SELECT 'long' AS duration_sec, * FROM calls"},
                      {"NULL where none is allowed", "SELECT NULL AS status, * FROM calls"}};
  for (const Case& c : bad) {
    const std::string sql_text = c.select;
    auto r = store->with([&](Database& db) -> Result<std::vector<Call>> {
      auto stmt = db.prepare(sql_text);
      if (!stmt.ok()) return err(stmt.error());
      // Gets the statement before its first step and walks the rows itself. One refused row fails
      // the whole list; it is not skipped.
      return collect_call_rows(*stmt);
    });
    EXPECT_FALSE(r.ok()) << c.what << ": " << sql_text;
  }
}

TEST_F(StoreTest, ScanningTheSameRecordingTwiceKeepsOneRow) {
  const auto first = add_call("/rec/a.m4a");
  // Processing the call first gives the second scan something to lose: a status, texts and a
  // duration.
  ASSERT_TRUE(save_call_result(*store, first, "본문", "요약", Opt{"한 줄"}, std::nullopt, Opt{"문의"}, 42).ok());
  // Brings another name, a phone and a direction for the same path. The existing id comes back,
  // and the row keeps its old name and its null phone.
  const auto again = insert_scanned_call(*store, "/rec/a.m4a", "other.m4a", Opt{"0101"}, Opt{"홍길동"}, "contact_name",
                                         Opt{"outbound"}, std::nullopt);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, first);
  EXPECT_EQ(scalar("SELECT count(*) FROM calls"), "1");
  const Call c = fetch(*store, first);
  EXPECT_EQ(c.status, "done");
  EXPECT_EQ(c.file_name, "a.m4a");
  EXPECT_EQ(c.transcript, Opt{"본문"});
  EXPECT_EQ(c.phone, std::nullopt);
  EXPECT_EQ(c.duration_sec, 42);
  EXPECT_GT(add_call("/rec/b.m4a"), first);
}

TEST_F(StoreTest, ResultsErrorsAndEditsChangeExactlyTheirColumns) {
  const auto id = add_call("/rec/a.m4a");
  ASSERT_TRUE(set_call_category(*store, id, Opt{"사용자 분류"}).ok());
  // After the two texts come the summary line, the segments document, the category and the
  // duration, so the null here is the category.
  ASSERT_TRUE(save_call_result(*store, id, "t1", "s1", Opt{"line"}, Opt{"{\"segments\":[]}"}, std::nullopt, 9).ok());
  Call c = fetch(*store, id);
  EXPECT_EQ(c.category, Opt{"사용자 분류"}) << "a null category keeps the user's";
  EXPECT_EQ(c.summary_line, Opt{"line"});
  EXPECT_FALSE(scalar("SELECT processed_at FROM calls").empty());

  ASSERT_TRUE(save_call_result(*store, id, "t2", "s2", std::nullopt, std::nullopt, Opt{"기계 분류"}, 9).ok());
  c = fetch(*store, id);
  EXPECT_EQ(c.summary_line, std::nullopt) << "a null summary line clears it";
  EXPECT_EQ(c.category, Opt{"기계 분류"});

  // An error sets status and error but leaves the texts of the last good run in place, so a failed
  // rerun costs no transcript.
  ASSERT_TRUE(mark_call_error(*store, id, "엔진 실패").ok());
  c = fetch(*store, id);
  EXPECT_EQ(c.status, "error");
  EXPECT_EQ(c.error, Opt{"엔진 실패"});
  EXPECT_EQ(c.transcript, Opt{"t2"});
  EXPECT_EQ(c.summary, Opt{"s2"});

  ASSERT_TRUE(save_call_facts(*store, id, "{\"todos\":[]}").ok());
  ASSERT_TRUE(save_call_score(*store, id, "{\"items\":[]}").ok());
  // With facts, score, tone and speakers all filled, the two kinds of transcript write below can
  // be told apart by what they clear.
  sql("UPDATE calls SET tone='{\"label\":\"Calm\"}', speakers='{\"segments\":[]}'");
  // A compare and set: the third argument is the text the caller believes is stored, and the write
  // goes through because the call still holds t2. It leaves the edit stamp null and keeps facts
  // and score, unlike save_transcript.
  auto rewritten = set_call_transcript(*store, id, "t2", "화자1: 안녕");
  ASSERT_TRUE(rewritten.ok() && *rewritten);
  EXPECT_EQ(scalar("SELECT transcript_edited_at IS NULL AND facts IS NOT NULL AND score IS NOT NULL FROM calls"), "1");
  // A rewrite of a text the call no longer holds would undo a correction.
  auto stale = set_call_transcript(*store, id, "t2", "화자2: 안녕");
  ASSERT_TRUE(stale.ok());
  EXPECT_FALSE(*stale);
  EXPECT_EQ(scalar("SELECT transcript FROM calls"), "화자1: 안녕");
  auto never = transcript_edited_at(*store, id);
  ASSERT_TRUE(never.ok());
  EXPECT_EQ(*never, std::nullopt);

  // The stamp must fall between two readings of the local clock. They are compared as text, and
  // equality is allowed because the readings may coincide.
  const std::string before = sqlite_now_local();
  ASSERT_TRUE(save_transcript(*store, id, "고친 본문").ok());
  const std::string after = sqlite_now_local();
  // An edit by save_transcript drops facts and score but leaves tone, summary and speakers as they
  // were.
  EXPECT_EQ(scalar("SELECT facts IS NULL AND score IS NULL AND tone IS NOT NULL AND summary='s2' AND "
                   "speakers IS NOT NULL FROM calls"),
            "1");
  auto edited = transcript_edited_at(*store, id);
  ASSERT_TRUE(edited.ok() && *edited);
  EXPECT_GE(**edited, before);
  EXPECT_LE(**edited, after);
  // A missing call gives the same answer as one that was not edited, ok with nothing, so this
  // reader cannot tell the two apart.
  auto absent = transcript_edited_at(*store, 999);
  ASSERT_TRUE(absent.ok());
  EXPECT_EQ(*absent, std::nullopt);

  // Null clears the category here, whereas a null category passed to save_call_result keeps it.
  ASSERT_TRUE(set_call_category(*store, id, std::nullopt).ok());
  EXPECT_EQ(fetch(*store, id).category, std::nullopt);

  ASSERT_TRUE(update_call_parsed_fields(*store, id, Opt{"0212345678"}, std::nullopt, "phone", std::nullopt,
                                        Opt{"2024-01-01T00:00:00+09:00"})
                  .ok());
  c = fetch(*store, id);
  EXPECT_EQ(c.phone, Opt{"0212345678"});
  EXPECT_EQ(c.contact_type, "phone");
  EXPECT_EQ(c.direction, std::nullopt);
}

TEST_F(StoreTest, FullTextIndexFollowsTextEditsOnly) {
  const auto id = add_call("/rec/a.m4a");
  ASSERT_TRUE(
      save_call_result(*store, id, "배송 문의 드립니다", "환불 요청합니다", std::nullopt, std::nullopt, std::nullopt, 5)
          .ok());
  EXPECT_EQ(match_ids(*this, "\"배송 문의\""), "1");
  EXPECT_EQ(match_ids(*this, "\"환불 요청\""), "1");

  // The raw pages are compared because a search could not show a needless rewrite: it would find
  // the same ids either way.
  const std::string pages = fts_pages(*this);
  ASSERT_TRUE(mark_call_error(*store, id, "x").ok());
  ASSERT_TRUE(save_call_score(*store, id, "{}").ok());
  ASSERT_TRUE(set_call_stream_path(*store, id, "/rec/a.opus").ok());
  EXPECT_EQ(fts_pages(*this), pages) << "status, score and path updates leave the index alone";

  // The memo changes by plain SQL, so the database itself has to keep the index in step, not the
  // store's functions.
  sql("UPDATE calls SET memo='택배 분실' WHERE id=1");
  EXPECT_NE(fts_pages(*this), pages) << "a memo edit writes the index";
  EXPECT_EQ(match_ids(*this, "\"택배 분실\""), "1");
  ASSERT_TRUE(save_transcript(*store, id, "견적 요청").ok());
  EXPECT_EQ(match_ids(*this, "\"배송 문의\""), "");
  EXPECT_EQ(match_ids(*this, "\"견적 요청\""), "1");

  ASSERT_TRUE(delete_call(*store, id).ok());
  EXPECT_EQ(match_ids(*this, "\"견적 요\""), "");
  EXPECT_TRUE(delete_call(*store, id).ok()) << "deleting a missing id succeeds";
}

TEST_F(StoreTest, FilePathStaysUnique) {
  const auto a = add_call("/rec/a.m4a");
  add_call("/rec/b.m4a");
  // A path held by another call is refused with an error and the row stays as it was. A repeated
  // scan differs: it hands back the existing id.
  auto moved = set_call_file_path(*store, a, "/rec/b.m4a");
  ASSERT_FALSE(moved.ok());
  EXPECT_NE(moved.error().find("UNIQUE"), std::string::npos) << moved.error();
  EXPECT_EQ(fetch(*store, a).file_path, "/rec/a.m4a");
  ASSERT_TRUE(set_call_file_path(*store, a, "/rec/a.opus").ok());
  EXPECT_EQ(fetch(*store, a).file_path, "/rec/a.opus");
}

TEST_F(StoreTest, GetCallAnswersNothingForAMissingOrUnreadableRow) {
  auto none = get_call(*store, 42);
  ASSERT_TRUE(none.ok()) << none.error();
  EXPECT_EQ(*none, std::nullopt);
  add_call("/rec/a.m4a");
  // SQLite keeps the text although a number is meant. get_call then answers ok with nothing, where
  // collect_call_rows fails on the same kind of value.
  sql("UPDATE calls SET duration_sec='long' WHERE id=1");
  auto odd = get_call(*store, 1);
  ASSERT_TRUE(odd.ok());
  EXPECT_EQ(*odd, std::nullopt);
}

TEST(SpeakersJson, OnlyASegmentListReads) {
  const auto two = parse_speakers_json(
      R"({"segments":[{"start":0.5,"end":2,"speaker":"SPEAKER_00"},{"start":2,"end":3.25,"speaker":"SPEAKER_01"}]})");
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[1].speaker, "SPEAKER_01");
  EXPECT_DOUBLE_EQ((*two)[1].end, 3.25);
  // The last case is a real list whose entry lacks end and speaker: one incomplete segment makes
  // the whole document unreadable.
  for (const char* bad : {"", "not json", "{}", R"({"segs":[]})", R"({"segments":[{"start":1}]})"}) {
    EXPECT_FALSE(parse_speakers_json(bad)) << bad;
  }
}

}  // namespace
}  // namespace qedrin::store
