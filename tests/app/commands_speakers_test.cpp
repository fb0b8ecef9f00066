#include <gtest/gtest.h>

#include <string>

#include "app/dispatcher.h"
#include "app/reply_probe.h"
#include "store/calls.h"
#include "support/store_runtime.h"

namespace qedrin::app {
namespace {

class SpeakersCommands : public qedrin::testing::StoreRuntimeTest {
 protected:
  std::string call(const std::string& name, const char* args = "{}") {
    testing::ReplyProbe probe;
    EXPECT_TRUE(dispatch_command(testing::request(name, args), probe.fn())) << name;
    EXPECT_TRUE(probe.wait_for(1)) << name;
    return probe.count() == 1 ? testing::show(probe.only()) : "<no reply>";
  }
};

TEST_F(SpeakersCommands, RelabelSpeakersAnswersTheCountOfRewrittenCalls) {
  EXPECT_EQ(call("relabel_speakers"), "ok: 0");

  auto& s = store::db_conn();
  auto id = store::insert_scanned_call(s, "/rec/a.m4a", "a.m4a", std::nullopt, std::nullopt, "private",
                                       std::nullopt, std::nullopt);
  ASSERT_TRUE(id.ok()) << id.error();
  ASSERT_TRUE(store::save_call_result(s, *id, "[00:01] 여보세요\n[00:20] 네", "요약", std::nullopt,
                                      std::string(R"({"segments": [{"start": 0, "end": 10, "speaker": "B"}, )"
                                                  R"({"start": 10, "end": 30, "speaker": "A"}]})"),
                                      std::nullopt, 30)
                  .ok());
  EXPECT_EQ(call("relabel_speakers"), "ok: 1");
  EXPECT_EQ(call("get_call", R"({"id": 1})").find(R"("transcript":"[00:01] 화자1: 여보세요\n[00:20] 화자2: 네")") !=
                std::string::npos,
            true);
  EXPECT_EQ(call("relabel_speakers"), "ok: 0");
}

}  // namespace
}  // namespace qedrin::app
