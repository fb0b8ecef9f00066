/*
 * Drives the statistics and scoring commands by name and JSON text and compares the reply strings.
 * One test feeds bad arguments and expects the error to name the key at fault. The other seeds a
 * single call and walks through the commands in an order that matters, since the saved tone and
 * the human verdict are read back by later calls. Replies that hold changing or lengthy data are
 * matched by their beginning or by a fragment.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

using testing::invalid;

class StatsCommands : public testing::CommandTest {};

// Where several keys are required, the row shows which one is reported. With limit missing and
// includeDone wrong, limit is named; once limit is 20, the same 0 is reported under includeDone.
TEST_F(StatsCommands, ArgumentErrorsNameTheKey) {
  const struct {
    const char* cmd;
    const char* args;
    const char* key;
  } cases[] = {
      {"metrics_overview", "{}", "days"},
      {"metrics_overview", R"({"days": "7"})", "days"},
      {"call_facts", R"({"id": 1.5})", "id"},
      {"call_score", "{}", "id"},
      {"call_tone", R"({"id": null})", "id"},
      {"call_metrics", R"({"id": "1"})", "id"},
      {"save_tone", R"({"id": 1})", "toneJson"},
      {"save_tone", R"({"id": 1, "toneJson": {"label": "Calm"}})", "toneJson"},
      {"call_human_score", "{}", "id"},
      {"set_human_verdict", R"({"id": 1, "code": "greeting", "verdict": "Did"})", "callId"},
      {"set_human_verdict", R"({"callId": 1, "verdict": "Did"})", "code"},
      {"set_human_verdict", R"({"callId": 1, "code": "greeting"})", "verdict"},
      {"calls_for_scoring", R"({"includeDone": 0})", "limit"},
      {"calls_for_scoring", R"({"limit": 20, "includeDone": 0})", "includeDone"},
      {"calls_for_scoring", R"({"limit": 20, "includeDone": "false"})", "includeDone"},
  };
  for (const auto& c : cases) {
    const std::string reply = call(c.cmd, c.args);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test. The
    // decoder's own wording after the prefix is left open.
    EXPECT_EQ(reply.rfind(invalid(c.key, c.cmd), 0), 0u) << c.cmd << " " << c.args << " -> " << reply;
  }
}

TEST_F(StatsCommands, EveryCommandAnswersThroughTheDispatcher) {
  const std::int64_t id = add_scanned_call("/rec/a.m4a");
  const std::string sid = std::to_string(id);
  // The duration is set to 0 while the only segment ends at 95.5, so the total_sec of 95.5
  // expected from call_metrics has to come from the segments.
  sql("UPDATE calls SET duration_sec=0, speakers='{\"segments\":[{\"start\":0,\"end\":95.5,\"speaker\":\"A\"}]}',"
      " score='{\"items\":[],\"did\":0,\"did_not\":0,\"unknown\":0}', facts='{\"kind\":\"견적\"}' WHERE id=" +
      sid);

  EXPECT_EQ(call("data_stats"), R"(ok: {"total":1,"done":0,"error":0,"pending":1,"empty":1})");
  // The time of adding differs on each run, so the comparison stops at its opening quote.
  EXPECT_EQ(call("ingest_state").rfind(R"(ok: {"last_called_at":null,"last_added_at":")", 0), 0u);
  // Zero and negative day counts are accepted and answer with the same leading field as a positive
  // one.
  for (const char* days : {"0", "-4", "7"})
    EXPECT_EQ(call("metrics_overview", std::string(R"({"days": )") + days + "}").rfind(R"(ok: {"calls_total":)", 0), 0u)
        << days;
  EXPECT_EQ(call("metrics_overview", R"({"days": 0})").rfind(R"(ok: {"calls_total":1,"calls_counted":1,)", 0), 0u);

  EXPECT_EQ(call("call_score", R"({"id": )" + sid + "}"), R"(ok: {"items":[],"did":0,"did_not":0,"unknown":0})");
  EXPECT_NE(call("call_facts", R"({"id": )" + sid + "}").find(R"("kind":"견적")"), std::string::npos);
  EXPECT_NE(call("call_metrics", R"({"id": )" + sid + "}").find(R"("total_sec":95.5)"), std::string::npos);
  // An id with no call behind it is answered with null, not with an error.
  for (const char* cmd : {"call_facts", "call_score", "call_tone", "call_metrics"})
    EXPECT_EQ(call(cmd, R"({"id": 424242})"), "ok: null") << cmd;

  EXPECT_EQ(call("save_tone", R"({"id": )" + sid + R"(, "toneJson": "{\"label\":\"Calm\",\"quote\":\"\"}"})"),
            "ok: null");
  EXPECT_EQ(call("call_tone", R"({"id": )" + sid + "}"), R"(ok: {"label":"Calm","quote":""})");
  // Text that is not JSON is still accepted by save_tone, but the Calm tone saved before it is
  // gone: the next read answers null.
  EXPECT_EQ(call("save_tone", R"({"id": )" + sid + R"(, "toneJson": "not json"})"), "ok: null");
  EXPECT_EQ(call("call_tone", R"({"id": )" + sid + "}"), "ok: null");

  EXPECT_EQ(call("call_human_score", R"({"id": )" + sid + "}"), "ok: []");
  // Item codes are case-sensitive. The refused Greeting stores nothing, as the single pair read
  // back below shows.
  EXPECT_EQ(call("set_human_verdict", R"({"callId": )" + sid + R"(, "code": "Greeting", "verdict": "Did"})"),
            "error: 모르는 항목입니다: Greeting");
  EXPECT_EQ(call("set_human_verdict", R"({"callId": )" + sid + R"(, "code": "greeting", "verdict": "Did"})"),
            "ok: null");
  EXPECT_EQ(call("call_human_score", R"({"id": )" + sid + "}"), R"(ok: [["greeting","Did"]])");
  EXPECT_EQ(call("calls_for_scoring", R"({"limit": 20, "includeDone": false})").rfind(R"(ok: [{"id":)" + sid, 0), 0u);
  // One verdict is enough to count the call as scored but not as fully scored, so this must run
  // after set_human_verdict has succeeded.
  EXPECT_EQ(call("scoring_progress"), R"(ok: {"scored_calls":1,"fully_scored":0,"scorable":1})");
  EXPECT_EQ(call("score_agreement").rfind(R"(ok: {"calls":1,)", 0), 0u);
}

}  // namespace
}  // namespace qedrin::app
