/*
 * Checks the agent list, the counts of calls per agent and the phonebook totals against a test
 * database. Names are trimmed and must not be blank, but need not be unique. Calls are tied to an
 * agent through set_call_agent, and agent_stats counts from that link and the call's status.
 */
#include "customers/agents.h"

#include <gtest/gtest.h>

#include "customers/phonebook.h"
#include "customers_fixture.h"

namespace qedrin::customers {
namespace {

using testing::CustomersTest;

// Lists the names in the order returned, marking inactive agents with "(off)", so one comparison
// covers both order and state.
std::vector<std::string> names(store::Store& db) {
  auto r = list_agents(db);
  EXPECT_TRUE(r.ok()) << r.error();
  std::vector<std::string> out;
  if (r.ok())
    for (const Agent& a : *r) out.push_back(a.name + (a.is_active ? "" : "(off)"));
  return out;
}

TEST_F(CustomersTest, AgentsActiveFirstThenByName) {
  // The ideographic space counts as blank too, so a name made of it is refused.
  for (const char* blank : {"", "   ", "\u3000"}) {
    auto r = add_agent(db_, blank);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "이름을 입력하세요");
  }
  auto kim = add_agent(db_, "  김 ");
  ASSERT_TRUE(kim.ok());
  EXPECT_EQ(*kim, 1);
  ASSERT_TRUE(add_agent(db_, "Bob").ok());
  ASSERT_TRUE(add_agent(db_, "Bob").ok());  // same name twice: two agents
  ASSERT_TRUE(add_agent(db_, "alice").ok());
  EXPECT_EQ(names(db_), (std::vector<std::string>{"Bob", "Bob", "alice", "김"}));  // byte order

  ASSERT_TRUE(set_agent_active(db_, *kim, false).ok());
  // An unknown id is no error and changes nothing.
  ASSERT_TRUE(set_agent_active(db_, 99, false).ok());
  EXPECT_EQ(names(db_), (std::vector<std::string>{"Bob", "Bob", "alice", "김(off)"}));
  sql("UPDATE agents SET is_active=7 WHERE id=1");
  Json first = list_agents(db_)->front();  // 7 sorts before 1
  EXPECT_EQ(to_json_text(first), R"({"id":1,"name":"김","is_active":true})");
}

TEST_F(CustomersTest, AgentStatsCountByStatus) {
  auto zero = agent_stats(db_, 1);
  ASSERT_TRUE(zero.ok()) << zero.error();
  EXPECT_EQ(*zero, (AgentStats{0, 0, 0, 0}));
  Json j = *zero;
  EXPECT_EQ(to_json_text(j), R"({"total":0,"done":0,"error":0,"pending":0})");

  const auto a = add_call("/1"), b = add_call("/2"), c = add_call("/3");
  sql("UPDATE calls SET status='done' WHERE id=" + std::to_string(b));
  // A status outside the known ones adds to the total alone: three calls give total 3, done 1,
  // error 0, pending 1.
  sql("UPDATE calls SET status='weird' WHERE id=" + std::to_string(c));
  for (auto id : {a, b, c}) ASSERT_TRUE(set_call_agent(db_, id, 1).ok());
  EXPECT_EQ(agent_stats(db_, 1).value_or(AgentStats{}), (AgentStats{3, 1, 0, 1}));
  // nullopt writes NULL and so unties the call, which lowers both total and pending by one.
  ASSERT_TRUE(set_call_agent(db_, a, std::nullopt).ok());
  EXPECT_EQ(scalar("SELECT handled_by_agent_id FROM calls WHERE id=" + std::to_string(a)), "<null>");
  EXPECT_EQ(agent_stats(db_, 1).value_or(AgentStats{}), (AgentStats{2, 1, 0, 0}));
  EXPECT_TRUE(set_call_agent(db_, 999, 1).ok());
}

TEST_F(CustomersTest, PhonebookStatsCountNamesAndEntries) {
  // The fallback differs from the expected zeros, so a failed query cannot pass as an empty
  // phonebook.
  EXPECT_EQ(phonebook_stats(db_).value_or(PhonebookStats{9, 9}), (PhonebookStats{0, 0}));
  // The fourth pair repeats the first and is still accepted. Two different names and three
  // different pairs remain.
  for (auto [name, phone] : {std::pair{"가", "010-1"}, {"가", "010-2"}, {"나", "010-1"}, {"가", "010-1"}}) {
    ASSERT_TRUE(insert_phonebook_entry(db_, name, phone, "t").ok());
  }
  auto s = phonebook_stats(db_);
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(*s, (PhonebookStats{2, 3}));
  Json j = *s;
  EXPECT_EQ(to_json_text(j), R"({"names":2,"numbers":3})");
}

}  // namespace
}  // namespace qedrin::customers
