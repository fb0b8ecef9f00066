/*
 * Sends the search, serial and keyword commands through the dispatcher to a real database and
 * compares the ids or texts that come back. Rows are inserted directly with SQL, and replies are
 * mostly cut down to their ids, so the checks are about which calls match and in what order. The
 * last test points the runtime folder at a plain file to see how the commands report a database
 * that can't be opened.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

using testing::invalid;
using testing::ReplyProbe;
using testing::request;
using testing::show;

class SearchCommands : public testing::CommandTest {
 protected:
  // Inserts one call and returns its row id. On failure the macro leaves the lambda with the
  // error, the test is marked failed and -1 is returned, which matches no stored call.
  std::int64_t add(const std::string& path, const char* phone, const char* called_at, const char* transcript,
                   const char* facts) {
    auto id = store::db_conn().with([&](store::Database& db) -> Result<std::int64_t> {
      QEDRIN_TRY_STATUS(store::run_write(
          db,
          "INSERT INTO calls(file_path, file_name, phone, called_at, transcript, facts) VALUES (?1,'f',?2,?3,?4,?5)",
          path, phone, called_at, transcript, facts));
      return db.last_insert_rowid();
    });
    EXPECT_TRUE(id.ok()) << id.error();
    return id.ok() ? *id : -1;
  }
  // The ids of an array reply, as "[1,2]".
  static std::string ids(const std::string& reply) {
    // An error reply is handed back unchanged, so a failed comparison shows its text instead of a
    // JSON parse failure.
    if (reply.rfind("ok: ", 0) != 0) return reply;
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : nlohmann::json::parse(reply.substr(4))) out.push_back(item.at("id"));
    return out.dump();
  }
};

TEST_F(SearchCommands, ArgumentErrorsNameTheKey) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
  };
  // Mostly a missing key or a wrong type. Optional keys are checked too: a phone filter may be
  // left out, but not sent as a number.
  const Case cases[] = {
      {"search_calls", "{}", "query"},
      {"search_calls", R"({"query": null})", "query"},
      {"search_calls_advanced", R"({"phone": 10})", "phone"},
      {"search_calls_advanced", R"({"category": ["a"]})", "category"},
      {"list_by_phone", R"({"phone": 1})", "phone"},
      {"calls_by_serial", R"({"excludeId": 1})", "serial"},
      {"calls_by_serial", R"({"serial": "SN-1", "excludeId": "1"})", "excludeId"},
      {"add_keyword", "{}", "word"},
      {"remove_keyword", R"({"word": 3})", "word"},
      {"keyword_alerts", R"({"days": 7})", "limit"},
      {"keyword_alerts", R"({"days": 1.5, "limit": 3})", "days"},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.cmd, c.args);
    EXPECT_EQ(reply.rfind(invalid(c.key, c.cmd), 0), 0u) << c.cmd << " " << c.args << " -> " << reply;
  }
  // An empty list proves the argument was rejected before anything reached the store.
  EXPECT_EQ(call("list_keywords"), "ok: []") << "the failed add_keyword stored nothing";
}

// The quick search reads only the calls the page takes; without a count it
// answers whole.
TEST_F(SearchCommands, TheQuickSearchAnswersTheCallsThePageTakes) {
  // Call b is a day later than a, so it comes first in the newest-first results below. Both
  // numbers share the digits 0101111.
  const auto a = add("/a", "01011112222", "2024-01-01T09:00:00+09:00", "환불 요청", "{}");
  const auto b = add("/b", "01011113333", "2024-01-02T09:00:00+09:00", "환불 문의", "{}");
  const std::string sa = std::to_string(a), sb = std::to_string(b);
  // Builds the request by hand because the count isn't part of the JSON arguments. It waits for
  // the reply, which need not be there when dispatch returns.
  const auto taking = [](const char* args, std::optional<std::size_t> take) {
    auto req = request("search_calls", args);
    req.take = take;
    ReplyProbe probe;
    EXPECT_TRUE(dispatch_command(std::move(req), probe.fn()));
    EXPECT_TRUE(probe.wait_for(1));
    return ids(show(probe.only()));
  };
  // Both calls match, but a count of 1 keeps just the newest.
  EXPECT_EQ(taking(R"({"query": ""})", 1), "[" + sb + "]");
  EXPECT_EQ(taking(R"({"query": ""})", 0), "[]");
  EXPECT_EQ(taking(R"({"query": "환불"})", 1), "[" + sb + "]");
  // Part of a phone number works as a query as well as words from the transcript.
  EXPECT_EQ(taking(R"({"query": "0101111"})", 1), "[" + sb + "]");
  // No count is different from a count of 0: the first returns both calls, the second none.
  EXPECT_EQ(taking(R"({"query": ""})", std::nullopt), "[" + sb + "," + sa + "]");
  EXPECT_EQ(taking("{}", 1).rfind(invalid("query", "search_calls"), 0), 0u);
}

TEST_F(SearchCommands, EveryCommandReachesItsStoreOperation) {
  // The two calls have the same digits and serial but spell them differently, with dashes in one
  // number and lower case in one serial. The checks below use this to show which lookups ignore
  // spelling.
  const auto a =
      add("/a", "010-1234-5678", "2024-01-01T09:00:00+09:00", "환불 요청 통화", R"({"serials":["SN-0001"]})");
  const auto b = add("/b", "01012345678", "2024-01-02T09:00:00+09:00", "배송 문의", R"({"serials":["sn-0001"]})");
  const std::string sa = std::to_string(a), sb = std::to_string(b);

  EXPECT_EQ(ids(call("search_calls", R"({"query": " "})")), "[" + sb + "," + sa + "]");
  EXPECT_EQ(ids(call("search_calls", R"({"query": "환불"})")), "[" + sa + "]");
  EXPECT_EQ(ids(call("search_calls", R"({"query": "요청 통화"})")), "[" + sa + "]");
  // The query has an opening quote with no closing one; it finds nothing and must not surface as a
  // query syntax error.
  EXPECT_EQ(call("search_calls", R"({"query": "\"열린 따옴표"})"), "ok: []");
  EXPECT_EQ(ids(call("search_calls_advanced")), "[" + sb + "," + sa + "]");
  // A null phone and a blank name count as no filter, so content alone decides.
  EXPECT_EQ(ids(call("search_calls_advanced", R"({"phone": null, "name": " ", "content": "배송"})")), "[" + sb + "]");
  // The end date includes its whole day: call a at 09:00 on 2024-01-01 is still found.
  EXPECT_EQ(ids(call("search_calls_advanced", R"({"dateFrom": "2024-01-01", "dateTo": "2024-01-01"})")),
            "[" + sa + "]");
  // Call b has the same digits without dashes and is not returned, so this lookup compares the
  // number as written.
  EXPECT_EQ(ids(call("list_by_phone", R"({"phone": "010-1234-5678"})")), "[" + sa + "]");

  // Both calls match although one stores the serial as sn-0001, so case is ignored.
  EXPECT_EQ(ids(call("calls_by_serial", R"({"serial": "SN-0001"})")), "[" + sb + "," + sa + "]");
  EXPECT_EQ(ids(call("calls_by_serial", R"({"serial": "SN-0001", "excludeId": null})")), "[" + sb + "," + sa + "]");
  EXPECT_EQ(ids(call("calls_by_serial", R"({"serial": "SN-0001", "excludeId": )" + sb + "}")), "[" + sa + "]");

  // A blank word is accepted but not stored. The next two calls add the same word, once with
  // spaces around it, and the list keeps a single trimmed copy.
  EXPECT_EQ(call("add_keyword", R"({"word": "   "})"), "ok: null");
  EXPECT_EQ(call("add_keyword", R"({"word": " 환불 "})"), "ok: null");
  EXPECT_EQ(call("add_keyword", R"({"word": "환불"})"), "ok: null");
  EXPECT_EQ(call("add_keyword", R"({"word": "배송"})"), "ok: null");
  EXPECT_EQ(call("list_keywords"), R"(ok: ["배송","환불"])");
  // Zero days sets no age limit here, since calls from 2024 are still reported. Each call lists
  // just the keywords found in it.
  EXPECT_EQ(call("keyword_alerts", R"({"days": 0, "limit": 10})"),
            R"(ok: [{"id":)" + sb +
                R"(,"called_at":"2024-01-02T09:00:00+09:00","phone":"01012345678","contact_name":null,)"
                R"("summary_line":null,"words":["배송"]},{"id":)" +
                sa +
                R"(,"called_at":"2024-01-01T09:00:00+09:00","phone":"010-1234-5678","contact_name":null,)"
                R"("summary_line":null,"words":["환불"]}])");
  // Removing a word that was never added is not an error.
  EXPECT_EQ(call("remove_keyword", R"({"word": "없음"})"), "ok: null");
  EXPECT_EQ(call("remove_keyword", R"({"word": "배송"})"), "ok: null");
  EXPECT_EQ(call("list_keywords"), R"(ok: ["환불"])");
}

TEST_F(SearchCommands, AnUnusableDatabaseIsAnError) {
  // A plain file stands where a folder is expected, so the database can't be opened beneath it.
  std::ofstream(runtime_.path() / "blocked") << "a file, not a folder";
  qedrin::testing::ScopedEnv env("VEY_CC_RUNTIME_DIR", (runtime_.path() / "blocked").string());
  // Drops the connection opened under the old folder, so that the next command has to open one
  // under the new path.
  store::db_conn().close();
  for (const auto& [cmd, args] :
       std::vector<std::pair<std::string, std::string>>{{"search_calls", R"({"query": "x"})"},
                                                        {"search_calls_advanced", "{}"},
                                                        {"list_by_phone", R"({"phone": "1"})"},
                                                        {"calls_by_serial", R"({"serial": "SN-0001"})"},
                                                        {"add_keyword", R"({"word": "a"})"},
                                                        {"remove_keyword", R"({"word": "a"})"},
                                                        {"list_keywords", "{}"},
                                                        {"keyword_alerts", R"({"days": 1, "limit": 1})"}}) {
    EXPECT_EQ(call(cmd, args).rfind("error: 아카이브 DB 열기 실패: ", 0), 0u) << cmd;
  }
  // Leaves no connection state behind from the blocked path; the next user opens the database
  // afresh.
  store::db_conn().close();
}

}  // namespace
}  // namespace qedrin::app
