#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

using testing::invalid;

class CustomerCommands : public testing::CommandTest {};

// The smallest useful customer: optional fields are left out and come back as null. The name has
// spaces to be trimmed, and created_at is a key the record does not have, which must be passed
// over.
constexpr const char* kKim =
    R"({"data":{"name":" 김 ","type":"individual","marketing_consent":false,"sms_consent":true,)"
    R"("email_consent":false,"mobile":"010-1234-5678","created_at":"ignored"}})";

TEST_F(CustomerCommands, ArgumentErrorsNameTheKeyAndRunNothing) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* key;
    const char* detail;  // part of the decoder's reason, "" for any
  };
  // A customer may also come as an array in field order, and then its length counts: three
  // elements are too few for the 19 fields, and the longer array has 20. The limit 1e2 equals 100
  // but is written as a floating-point number, so it is refused as an integer. A wrong key such as
  // id for agent_stats shows up as the missing agentId.
  const Case cases[] = {
      {"list_customers", "{}", "query", "missing required key query"},
      {"get_customer_by_phone", R"({"phone":1})", "phone", ""},
      {"save_customer", "{}", "data", "missing required key data"},
      {"save_customer", R"({"data":null})", "data", "expected struct Customer"},
      {"save_customer", R"({"data":"김"})", "data", "expected struct Customer"},
      {"save_customer", R"({"data":{"name":"a","marketing_consent":true,"sms_consent":true,"email_consent":true}})",
       "data", "missing field `type`"},
      {"save_customer",
       R"({"data":{"name":"a","type":"x","marketing_consent":1,"sms_consent":true,"email_consent":true}})", "data",
       "expected a boolean"},
      {"save_customer", R"({"data":[null,null,"a"]})", "data", "struct Customer with 19 elements"},
      {"save_customer",
       R"({"data":[null,null,"a",null,null,null,null,null,"x",null,null,null,null,true,true,true,null,null,null,1]})",
       "data", "fewer elements in array"},
      {"delete_customer", R"({"id":"1"})", "id", ""},
      {"customer_notes", R"({"id":1.5})", "id", ""},
      {"save_customer_notes_merged", R"({"id":1})", "notes", ""},
      {"save_customer_notes_merged", R"({"id":1,"notes":"n","base":5})", "base", ""},
      {"update_memo", R"({"id":1,"memo":null})", "memo", ""},
      {"update_memo_merged", R"({"memo":"m"})", "id", ""},
      {"create_callback", R"({"phone":"010"})", "remindAt", ""},
      {"create_callback", R"({"callId":"7","remindAt":"t"})", "callId", ""},
      {"list_callbacks", R"({"upcomingOnly":1})", "upcomingOnly", ""},
      {"complete_callback", "{}", "id", ""},
      {"delete_callback", R"({"id":null})", "id", ""},
      {"call_todos_done", R"({"id":1})", "callId", ""},
      {"set_todo_done", R"({"callId":1,"todo":"x","done":"true"})", "done", ""},
      {"pending_followups", R"({"limit":1e2})", "limit", ""},
      {"set_followed_up", R"({"id":1})", "done", ""},
      {"add_agent", "{}", "name", ""},
      {"set_agent_active", R"({"id":1,"active":0})", "active", ""},
      {"agent_stats", R"({"id":1})", "agentId", ""},
      {"set_call_agent", R"({"callId":1,"agentId":"2"})", "agentId", ""},
  };
  for (const Case& c : cases) {
    const std::string reply = call(c.cmd, c.args);
    EXPECT_EQ(reply.rfind(invalid(c.key, c.cmd), 0), 0u) << c.cmd << " " << c.args << " -> " << reply;
    // Searching for an empty detail succeeds at position 0, so a case with "" checks the key
    // alone.
    EXPECT_NE(reply.find(c.detail), std::string::npos) << reply;
  }
  EXPECT_EQ(call("list_customers", R"({"query":""})"), "ok: []");  // nothing was stored
}

TEST_F(CustomerCommands, CustomersThroughTheDispatcher) {
  EXPECT_EQ(call("save_customer", kKim), "ok: 1");
  // The same kind of record as an array of 19 values, from id through extra_phones. It asks for
  // the customer number C9, but the listing below shows C000002: a new customer's number is made
  // from its id, padded to six digits, and the one sent is not used.
  const std::string seq = R"({"data":[null,"C9","이","02-000-0000",null,null,null,"F","business",null,null,null,null,)"
                          R"(true,false,true,"vip","메모","010 5555 6666"]})";
  EXPECT_EQ(call("save_customer", seq), "ok: 2");
  // A name of spaces decodes without trouble and is refused afterwards, so the reply is the
  // command's own message and not an argument error.
  EXPECT_EQ(call("save_customer", R"({"data":{"name":"  ","type":"x","marketing_consent":false,)"
                                  R"("sms_consent":false,"email_consent":false}})"),
            "error: 이름은 필수입니다");

  // The query is part of both customer numbers, so one reply shows both rows. The name sent as " 김
  // " has come back trimmed.
  EXPECT_EQ(call("list_customers", R"({"query":"C00000"})"),
            R"(ok: [{"id":1,"customer_no":"C000001","name":"김","phone":null,"mobile":"010-1234-5678",)"
            R"("email":null,"birth_date":null,"gender":null,"type":"individual","business_no":null,)"
            R"("postal_code":null,"address1":null,"address2":null,"marketing_consent":false,"sms_consent":true,)"
            R"("email_consent":false,"vip_level":null,"notes":null,"extra_phones":null},)"
            R"({"id":2,"customer_no":"C000002","name":"이","phone":"02-000-0000","mobile":null,"email":null,)"
            R"("birth_date":null,"gender":"F","type":"business","business_no":null,"postal_code":null,)"
            R"("address1":null,"address2":null,"marketing_consent":true,"sms_consent":false,"email_consent":true,)"
            R"("vip_level":"vip","notes":"메모","extra_phones":"010 5555 6666"}])");
  const auto every = nlohmann::json::parse(call("list_customers", R"({"query":"%"})").substr(4));
  EXPECT_EQ(every.size(), 2u);  // a query of % lists every customer
  // The number is in extra_phones, stored with spaces and asked for with dashes, so the lookup
  // covers that field too and disregards separators. The first 14 characters reach just past the
  // id.
  EXPECT_EQ(call("get_customer_by_phone", R"({"phone":"010-5555-6666"})").substr(0, 14), R"(ok: {"id":2,"c)");
  // Text without a digit matches nobody and answers null, not an error.
  EXPECT_EQ(call("get_customer_by_phone", R"({"phone":"없음"})"), "ok: null");
  EXPECT_EQ(call("customer_notes", R"({"id":2})"), R"(ok: "메모")");
  // A customer that does not exist has empty notes here, whereas the merging save below reports
  // the missing customer.
  EXPECT_EQ(call("customer_notes", R"({"id":77})"), R"(ok: "")");

  // Another window deleted the customer: the edit is refused, not lost silently.
  EXPECT_EQ(call("delete_customer", R"({"id":1})"), "ok: null");
  EXPECT_EQ(call("delete_customer", R"({"id":1})"), "ok: null");
  EXPECT_EQ(call("save_customer", R"({"data":{"id":1,"name":"김","type":"x","marketing_consent":false,)"
                                  R"("sms_consent":false,"email_consent":false}})"),
            "error: 그런 손님이 없습니다");

  // Id 0 means that no customer has been chosen and gets a message of its own, apart from the one
  // for a customer who is gone.
  EXPECT_EQ(call("save_customer_notes_merged", R"({"id":0,"notes":"x"})"), "error: 손님이 정해지지 않았습니다");
  EXPECT_EQ(call("save_customer_notes_merged", R"({"id":1,"notes":"x","base":null})"), "error: 그런 손님이 없습니다");
  // Acts as a second writer that appends a line after the page read 메모. The save below sends that
  // text as its base, so the page's edit and the added line can be told apart and both are kept:
  // 메모 수정, then 폰.
  sql("UPDATE customers SET notes = notes || char(10) || '폰' WHERE id=2");
  EXPECT_EQ(call("save_customer_notes_merged", R"({"id":2,"notes":"메모 수정","base":"메모"})"),
            R"(ok: "메모 수정\n폰")");
  // Without a base there is nothing to compare with, so the text replaces the stored notes, the
  // appended line included.
  EXPECT_EQ(call("save_customer_notes_merged", R"({"id":2,"notes":"전부"})"), R"(ok: "전부")");
}

TEST_F(CustomerCommands, MemosThroughTheDispatcher) {
  const auto id = std::to_string(add_scanned_call("/a"));
  EXPECT_EQ(call("update_memo", R"({"id":)" + id + R"(,"memo":"a\nphone"})"), "ok: null");
  // The plain save answers null for a call that does not exist; the merging one at the end of this
  // test returns an error instead.
  EXPECT_EQ(call("update_memo", R"({"id":999,"memo":"x"})"), "ok: null");
  // The stored memo is the base "a" plus the line "phone". The page changed "a" to "b", and the
  // added line is carried over behind it.
  EXPECT_EQ(call("update_memo_merged", R"({"id":)" + id + R"(,"memo":"b","base":"a"})"), R"(ok: "b\nphone")");
  EXPECT_EQ(call("update_memo_merged", R"({"id":)" + id + R"(,"memo":"c"})"), R"(ok: "c")");
  EXPECT_EQ(call("update_memo_merged", R"({"id":999,"memo":"c"})"), "error: 그런 통화가 없습니다");
}

TEST_F(CustomerCommands, CallbacksTodosAndFollowups) {
  EXPECT_EQ(call("create_callback", R"({"remindAt":"2030-01-01T00:00:00.000Z","phone":null})"), "ok: 1");
  EXPECT_EQ(
      call("create_callback", R"({"phone":"010","contactName":"가","callId":3,"remindAt":"2020-01-01T00:00:00.000Z",)"
                              R"("note":"n","createdByAgentId":2})"),
      "ok: 2");
  // Callback 1 is due in 2030 but done, callback 2 was due in 2020 and is still open. The list
  // below holds just the second, so upcomingOnly goes by whether a callback is done and keeps
  // overdue ones.
  EXPECT_EQ(call("complete_callback", R"({"id":1})"), "ok: null");
  EXPECT_EQ(call("list_callbacks", R"({"upcomingOnly":true})"),
            R"(ok: [{"id":2,"phone":"010","contact_name":"가","call_id":3,"remind_at":"2020-01-01T00:00:00.000Z",)"
            R"("note":"n","done":false,"created_by_agent_id":2}])");
  EXPECT_EQ(call("delete_callback", R"({"id":2})"), "ok: null");
  // With upcomingOnly false the completed callback is listed, so completing one does not delete
  // it.
  EXPECT_EQ(call("list_callbacks", R"({"upcomingOnly":false})").substr(0, 12), R"(ok: [{"id":1)");

  const auto c = add_scanned_call("/f");
  ASSERT_TRUE(store::save_call_facts(store::db_conn(), c, R"({"todos":["견적"],"promised":"내일"})").ok());
  // Its facts are cut off in the middle of the JSON. Saving takes them as they are, and the list
  // of follow-ups must skip this call without failing as a whole.
  const auto bad = add_scanned_call("/g");
  ASSERT_TRUE(store::save_call_facts(store::db_conn(), bad, R"({"todos":["x")").ok());
  const std::string cid = std::to_string(c);
  // A limit of 0 still returns a row, so it does not mean an empty list.
  EXPECT_EQ(call("pending_followups", R"({"limit":0})"),
            R"(ok: [{"id":)" + cid +
                R"(,"called_at":null,"phone":null,"contact_name":null,"promised":"내일",)"
                R"("todos":["견적"],"summary_line":null}])");
  EXPECT_EQ(call("set_todo_done", R"({"callId":)" + cid + R"(,"todo":" 견적 ","done":true})"), "ok: null");
  EXPECT_EQ(call("set_todo_done", R"({"callId":1,"todo":" ","done":true})"), "error: 빈 할 일은 표시할 수 없습니다.");
  EXPECT_EQ(call("call_todos_done", R"({"callId":)" + cid + "}"), R"(ok: ["견적"])");
  // Marking the call as followed up takes it off the list. What remains is the call with the
  // broken facts, so the list below is empty even with a very large limit.
  EXPECT_EQ(call("set_followed_up", R"({"id":)" + cid + R"(,"done":true})"), "ok: null");
  EXPECT_EQ(call("pending_followups", R"({"limit":100000})"), "ok: []");
}

TEST_F(CustomerCommands, AgentsAndPhonebook) {
  EXPECT_EQ(call("add_agent", R"({"name":"  나 "})"), "ok: 1");
  EXPECT_EQ(call("add_agent", R"({"name":"가"})"), "ok: 2");
  EXPECT_EQ(call("add_agent", R"({"name":" "})"), "error: 이름을 입력하세요");
  EXPECT_EQ(call("set_agent_active", R"({"id":2,"active":false})"), "ok: null");
  // 나 is listed before 가, so the order is not simply alphabetical, and the deactivated agent stays
  // in the list with is_active false.
  EXPECT_EQ(call("list_agents", R"({"ignored":1})"),
            R"(ok: [{"id":1,"name":"나","is_active":true},{"id":2,"name":"가","is_active":false}])");

  // Just the first call has a contact name. That matters at the end of this test, where the phone
  // book is matched by name.
  const auto a = std::to_string(add_scanned_call("/1", std::string("홍길동"))),
             b = std::to_string(add_scanned_call("/2"));
  EXPECT_EQ(call("set_call_agent", R"({"callId":)" + a + R"(,"agentId":1})"), "ok: null");
  EXPECT_EQ(call("set_call_agent", R"({"callId":)" + b + R"(,"agentId":1})"), "ok: null");
  EXPECT_EQ(call("agent_stats", R"({"agentId":1})"), R"(ok: {"total":2,"done":0,"error":0,"pending":2})");
  // An agentId of null and an absent one both take the agent off the call, so the total falls from
  // 2 to 0.
  EXPECT_EQ(call("set_call_agent", R"({"callId":)" + a + R"(,"agentId":null})"), "ok: null");
  EXPECT_EQ(call("set_call_agent", R"({"callId":)" + b + "}"), "ok: null");
  EXPECT_EQ(call("agent_stats", R"({"agentId":1})"), R"(ok: {"total":0,"done":0,"error":0,"pending":0})");

  // One name has a single number and the other has two, which gives the two names and three
  // numbers of phonebook_stats.
  sql("INSERT INTO phonebook(name, phone) VALUES ('홍길동', '01011112222'), ('둘', '1'), ('둘', '2')");
  add_scanned_call("/3", std::string("둘"));
  add_scanned_call("/4", std::string("모름"));
  EXPECT_EQ(call("phonebook_stats"), R"(ok: {"names":2,"numbers":3})");
  // 홍길동 has one number, so his call is updated; 둘 has two, so it is ambiguous which one to take;
  // 모름 is not in the phone book. Call /2 has no contact name and is counted under none of the
  // three.
  EXPECT_EQ(call("backfill_phonebook"), R"(ok: {"updated":1,"ambiguous":1,"no_match":1})");
}

}  // namespace
}  // namespace qedrin::app
