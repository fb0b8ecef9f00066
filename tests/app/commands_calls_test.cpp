/*
 * Runs the settings, call and clean-up commands by name with JSON arguments and compares the reply
 * lines, so that decoding, the store and the encoding of replies are tested as one path. Steps
 * within a test build on each other: later replies show what earlier commands stored or deleted,
 * so their order matters. The last test takes the database away and checks which commands report
 * that and which answer null.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

using testing::invalid;

class CallsCommands : public testing::CommandTest {};

TEST_F(CallsCommands, ArgumentErrorsNameTheKeyAndTouchNothing) {
  struct Case {
    const char* cmd;
    const char* args;
    // The argument the error must name. For set_call_category with {"id": 1, "category": "x"} that
    // is callId: the unknown id is passed over and the required key is found missing.
    const char* key;
  };
  const Case cases[] = {
      {"get_setting", "{}", "key"},
      {"get_setting", R"({"key": 5})", "key"},
      {"set_setting", R"({"key": "k"})", "value"},
      {"set_setting", R"({"key": "k", "value": null})", "value"},
      {"get_call", R"({"id": "42"})", "id"},
      {"get_call", R"({"id": 4.5})", "id"},
      {"get_call", "{}", "id"},
      {"delete_call", R"({"id": true})", "id"},
      {"save_transcript", R"({"id": 1})", "transcript"},
      {"save_transcript", R"({"transcript": "t"})", "id"},
      {"transcript_edited_at", R"({"id": null})", "id"},
      {"set_call_category", R"({"id": 1, "category": "x"})", "callId"},
      {"set_call_category", R"({"callId": 1, "category": 3})", "category"},
      {"count_calls_by_path_pattern", "{}", "pattern"},
      {"delete_calls_by_path_pattern", R"({"pattern": ["a"]})", "pattern"},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.cmd, c.args);
    // rfind with position 0 matches at the start alone, so the reply must begin with this text
    // while the decoder's reason after it stays open.
    EXPECT_EQ(reply.rfind(invalid(c.key, c.cmd), 0), 0u) << c.cmd << " " << c.args << " -> " << reply;
  }
  // One reply compared in full, to pin the wording of the reason that the loop leaves open.
  EXPECT_EQ(call("get_call", "{}"), invalid("id", "get_call") + "command get_call missing required key id");
  EXPECT_EQ(call("get_setting", R"({"key": "k"})"), "ok: null") << "the malformed set_setting stored nothing";

  // A request may carry raw bytes in place of JSON. There are no keys to look up then, so the
  // first argument in decoding order, callId, is the one reported. The probe is read without a
  // wait because this command is synchronous: its reply is there when dispatch_command returns.
  testing::ReplyProbe probe;
  auto bytes = testing::request("set_call_category");
  bytes.bytes = std::vector<std::uint8_t>{1, 2, 3};
  ASSERT_TRUE(dispatch_command(std::move(bytes), probe.fn()));
  EXPECT_EQ(testing::show(probe.only()),
            invalid("callId", "set_call_category") +
                "command set_call_category expected a value for key callId but the IPC call used a bytes payload");
}

TEST_F(CallsCommands, SettingsAndOneCall) {
  EXPECT_EQ(call("get_setting", R"({"key": "recordings_folder"})"), "ok: null");
  // The spaces around the value are kept, as the read below shows; a setting is stored as given
  // and not trimmed.
  EXPECT_EQ(call("set_setting", R"({"key": "recordings_folder", "value": " /녹음 "})"), "ok: null");
  EXPECT_EQ(call("get_setting", R"({"key": "recordings_folder"})"), R"(ok: " /녹음 ")");
  EXPECT_EQ(call("set_setting", R"({"key": "hf_token", "value": "hf_abc"})"), "ok: null");
  EXPECT_EQ(call("get_setting", R"({"key": "hf_token"})"), R"(ok: "hf_abc")");

  // A call that does not exist is a successful answer of null, not an error.
  EXPECT_EQ(call("get_call", R"({"id": 42})"), "ok: null");
  const auto id = add_scanned_call("/rec/a.m4a");
  const std::string one = R"({"id": )" + std::to_string(id) + "}";
  EXPECT_EQ(call("get_call", one).rfind(R"(ok: {"id":)" + std::to_string(id) + R"(,"file_path":"/rec/a.m4a")", 0), 0u);
  // Null until a transcript is saved by hand. After the save the value is a time that no test can
  // predict, so the check below asks just for something other than null.
  EXPECT_EQ(call("transcript_edited_at", one), "ok: null");
  EXPECT_EQ(call("save_transcript", R"({"id": )" + std::to_string(id) + R"(, "transcript": "고침"})"), "ok: null");
  EXPECT_NE(call("transcript_edited_at", one), "ok: null");

  // Left without its closing brace on purpose; each use below adds its own ending.
  const std::string cat = R"({"callId": )" + std::to_string(id);
  // A null category and an absent one must both clear the field. The category is set again at the
  // start of each round, so the second clearing also has something to remove.
  for (const std::string& clear : {cat + R"(, "category": null})", cat + "}"}) {
    EXPECT_EQ(call("set_call_category", cat + R"(, "category": "문의"})"), "ok: null");
    EXPECT_NE(call("get_call", one).find(R"("category":"문의")"), std::string::npos);
    EXPECT_EQ(call("set_call_category", clear), "ok: null");
    EXPECT_NE(call("get_call", one).find(R"("category":null)"), std::string::npos) << clear;
  }
  EXPECT_EQ(call("delete_call", one), "ok: null");
  // Deleting a call that is already gone gives the same reply, so a repeated request does no harm.
  EXPECT_EQ(call("delete_call", one), "ok: null");
  EXPECT_EQ(call("get_call", one), "ok: null");
}

TEST_F(CallsCommands, StoredBytesThatAreNotUtf8AnswerWithReplacementCharacters) {
  // A name written by an older program in a legacy encoding ("김" in EUC-KR).
  const auto id = add_scanned_call("/rec/b.m4a", "x");
  // The casts put raw bytes into text columns, since SQLite does not check them. B1 and E8 are
  // each invalid where they stand and become one U+FFFD apiece, after which 님 decodes normally; 61
  // FF 62 becomes a, U+FFFD, b. The reply is thus still valid JSON.
  sql("UPDATE calls SET contact_name = CAST(X'B1E8' AS TEXT) || '님', file_name = CAST(X'61FF62' AS TEXT) WHERE id = " +
      std::to_string(id));
  const std::string reply = call("get_call", R"({"id": )" + std::to_string(id) + "}");
  EXPECT_NE(reply.find("\"file_name\":\"a\uFFFDb\""), std::string::npos) << reply;
  EXPECT_NE(reply.find("\"contact_name\":\"\uFFFD\uFFFD님\""), std::string::npos) << reply;
}

TEST_F(CallsCommands, CleanUpCountsAndDeletes) {
  // On an empty database each of these replies 0 and not an error. The stray argument shows that
  // keys a command does not ask for are ignored.
  for (const char* cmd : {"delete_all_calls", "delete_empty_calls", "delete_error_calls", "count_empty_calls",
                          "count_missing_file_calls", "delete_missing_file_calls"}) {
    EXPECT_EQ(call(cmd, R"({"ignored": 1})"), "ok: 0") << cmd;
  }
  // These two paths differ in case and the pattern is lowercase, so a count of 2 shows that
  // matching ignores case. The third path names a file that was not created.
  add_scanned_call("/archive/a.m4a");
  add_scanned_call("/ARCHIVE/b.m4a");
  add_scanned_call((runtime_.path() / "gone.m4a").string());
  // A scanned call has no transcript yet, so all three count as empty.
  EXPECT_EQ(call("count_empty_calls"), "ok: 3");
  EXPECT_EQ(call("count_calls_by_path_pattern", R"({"pattern": "archive"})"), "ok: 2");
  EXPECT_EQ(call("delete_calls_by_path_pattern", R"({"pattern": "archive"})"), "ok: 2");
  // The two archive rows are gone by now, which leaves gone.m4a as the one row that can be
  // counted.
  EXPECT_EQ(call("count_missing_file_calls"), "ok: 1");
  EXPECT_EQ(call("delete_missing_file_calls"), "ok: 1");
  EXPECT_EQ(call("optimize_index"), "ok: null");
  add_scanned_call("/x/e.m4a");
  // The new call is empty but did not fail, so this leaves it alone and the next command removes
  // it.
  EXPECT_EQ(call("delete_error_calls"), "ok: 0");
  EXPECT_EQ(call("delete_empty_calls"), "ok: 1");
}

TEST_F(CallsCommands, AnUnusableDatabaseIsNullForTheTwoReadsAndAnErrorElsewhere) {
  // A plain file where a folder is expected. No database can be created beneath it, whatever
  // rights the user running the tests has.
  std::ofstream(runtime_.path() / "blocked") << "a file, not a folder";
  qedrin::testing::ScopedEnv env("VEY_CC_RUNTIME_DIR", (runtime_.path() / "blocked").string());
  // The shared connection would go on using the file it has open; closing it makes the next
  // command open again, now under the blocked path.
  store::db_conn().close();
  EXPECT_EQ(call("get_setting", R"({"key": "k"})"), "ok: null");
  EXPECT_EQ(call("get_call", R"({"id": 1})"), "ok: null");
  for (const auto& [cmd, args] :
       std::vector<std::pair<std::string, std::string>>{{"set_setting", R"({"key": "k", "value": "v"})"},
                                                        {"transcript_edited_at", R"({"id": 1})"},
                                                        {"delete_call", R"({"id": 1})"},
                                                        {"count_empty_calls", "{}"},
                                                        {"delete_all_calls", "{}"},
                                                        {"optimize_index", "{}"}}) {
    // The text after the prefix is left open because it holds the reason for the failed open.
    EXPECT_EQ(call(cmd, args).rfind("error: 아카이브 DB 열기 실패: ", 0), 0u) << cmd;
  }
  // Closed once more so that the shared connection carries nothing over from the blocked path when
  // the variable gets its old value back.
  store::db_conn().close();
}

}  // namespace
}  // namespace qedrin::app
