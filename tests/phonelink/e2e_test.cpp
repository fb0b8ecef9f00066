// A phone pairs, reports, uploads and asks, through the real server and the
// real route bodies on one database.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "phonelink/pairing.h"
#include "phonelink/server.h"
#include "raw_client.h"
#include "store/settings.h"
#include "support/all_schema_parts.h"
#include "support/store_runtime.h"

namespace qedrin::phonelink {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using nlohmann::json;

class PhoneLinkEndToEnd : public qedrin::testing::StoreRuntimeTest {
 protected:
  PhoneLinkEndToEnd() : StoreRuntimeTest(qedrin::testing::all_schema_parts()) {}
  // The server and the pending pair code are reached through free functions and are not members of
  // the fixture, so they would outlive the test if they were not ended here.
  void TearDown() override {
    stop_missed_server();
    clear_pair_code();
  }
  void run(const std::string& sql) {
    auto done = store::db_conn().with([&](store::Database& db) { return db.exec(sql); });
    ASSERT_TRUE(done.ok()) << done.error();
  }
  // Adds the passphrase as k to a request. "/call" becomes "/call?k=..." and "/who?phone=..." gets
  // "&k=..." at its end. token_ goes in without URL encoding, which suits the letters and hyphen
  // used here, and it is empty until pairing has filled it.
  Parsed send(const std::string& method, const std::string& target, const std::string& body = "") {
    const std::string sep = target.find('?') == std::string::npos ? "?" : "&";
    const std::string t = target + sep + "k=" + token_;
    return parse_reply(method == "GET" ? get(port_, t) : post(port_, t, body));
  }
  json send_json(const std::string& method, const std::string& target, const std::string& body = "") {
    Parsed p = send(method, target, body);
    EXPECT_EQ(p.status, 200) << target << " " << p.body;
    // A reply other than 200 gives a null json. Calling at() on that throws, so the test stops
    // there and does not go on with made-up values.
    return p.status == 200 ? json::parse(p.body) : json();
  }

  std::uint16_t port_ = 0;
  std::string token_;
};

TEST_F(PhoneLinkEndToEnd, PairReportUploadAndAsk) {
  const fs::path inbox = runtime_.path() / "inbox";
  fs::create_directories(inbox);
  // Set before the upload below, so that /rec stores into a folder this test owns and can count.
  ASSERT_TRUE(store::set_setting(store::db_conn(), "recordings_folder", inbox.string()).ok());
  // Port 0 lets the system pick a free port, and the real number comes back in the result. The
  // spaces around the passphrase are there to be trimmed.
  auto port = start_missed_server(0, "  office-passphrase  ");
  ASSERT_TRUE(port.ok()) << port.error();
  port_ = *port;

  // Pairing hands over the trimmed passphrase and registers the phone.
  const std::string code = issue_pair_code();
  Parsed paired = parse_reply(
      post(port_, "/pair", R"({"code":")" + code + R"(","device_id":"dev-1","label":"상담폰","app_ver":"2.0"})"));
  ASSERT_EQ(paired.status, 200) << paired.body;
  // From here on the requests carry the token that the server handed out, not a copy of the
  // passphrase written into the test.
  token_ = json::parse(paired.body).at("token").get<std::string>();
  EXPECT_EQ(token_, "office-passphrase");
  // A successful pairing uses up the code.
  EXPECT_FALSE(pending_pair_code());
  EXPECT_EQ(parse_reply(get(port_, "/ping?k=wrong-passphrase")).status, 403);

  EXPECT_EQ(send_json("POST", "/call",
                      R"({"events":[{"id":"e1","phone":"010-1234-5678","at":"2026-12-14 09:00:00","dir":"in",)"
                      R"("kind":"missed","dev":"dev-1","dur":0}]})"),
            json::parse(R"({"ok":1,"dup":0,"bad":0})"));
  // This body is form-encoded, not JSON: + is a space, %3A a colon, and msg is percent-encoded
  // UTF-8. It reports the same caller and minute as event e1 above.
  Parsed missed =
      send("POST", "/missed", "caller=010-1234-5678&time=2026-12-14+09%3A00&msg=%EB%B6%80%EC%9E%AC%EC%A4%91");
  EXPECT_EQ(missed.status, 200);
  EXPECT_EQ(missed.body, "ok");
  EXPECT_EQ(send_json("POST", "/contacts", R"({"contacts":[{"name":"홍길동","phone":"010-1234-5678"}]})").at("ok"), 1);
  // The memo gives the number without hyphens, while the event and the contact have them. The /who
  // lookup further down must bring all of them together.
  EXPECT_EQ(send_json("POST", "/memo", R"({"phone":"01012345678","text":"내일 오전에 다시 연락"})").at("ok"), true);

  // Written directly into the table as its first row, which is why /done can name it as id 1. The
  // reminder date does not matter to /done.
  run("INSERT INTO callbacks(phone, remind_at) VALUES('01012345678','2026-01-01T00:00:00Z')");
  json todos = send_json("GET", "/todos");
  ASSERT_EQ(todos.at("items").size(), 1u) << todos.dump();
  EXPECT_EQ(send_json("POST", "/done", R"({"kind":"callback","id":1})"), json::parse(R"({"ok":true})"));
  EXPECT_TRUE(send_json("GET", "/todos").at("items").empty());

  // Sent as raw text so that the percent-encoded Korean file name and the Content-Length of 3,
  // matching "abc", reach the server exactly as written.
  Parsed up = parse_reply(roundtrip(
      port_, "POST /rec?k=" + token_ + "&name=%ED%86%B5%ED%99%94.m4a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"));
  EXPECT_EQ(up.status, 200) << up.body;
  std::size_t uploads = 0;
  // Counts by extension, because the name the server gives the stored file is not part of this
  // check.
  for (const auto& e : fs::directory_iterator(inbox)) uploads += e.path().extension() == ".m4a" ? 1 : 0;
  EXPECT_EQ(uploads, 1u);

  // What the phone asks back reflects all of it.
  json who = send_json("GET", "/who?phone=010-1234-5678");
  // dump() leaves non-ASCII text as UTF-8 by default, so the Korean memo can be searched for as it
  // stands, wherever it sits in the reply.
  EXPECT_NE(who.dump().find("내일 오전에 다시 연락"), std::string::npos) << who.dump();
  EXPECT_EQ(who.at("name"), "홍길동");  // from the phone's contacts
  EXPECT_EQ(who.at("recent").size(), 1u);
  json stats = send_json("GET", "/stats?days=30");
  EXPECT_EQ(stats.at("days"), 30);
  // One person, although both /call and /missed reported the missed call.
  EXPECT_EQ(stats.at("missed_people"), 1) << stats.dump();
  EXPECT_EQ(stats.at("pending").size(), 1u);
}

}  // namespace
}  // namespace qedrin::phonelink
