/*
 * Stores one call whose speaker segments are kept apart from its transcript, then runs
 * relabel_speakers and checks both the count it answers and the text it leaves in the store.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"

namespace qedrin::app {
namespace {

class SpeakersCommands : public testing::CommandTest {};

TEST_F(SpeakersCommands, RelabelSpeakersAnswersTheCountOfRewrittenCalls) {
  EXPECT_EQ(call("relabel_speakers"), "ok: 0");

  auto id = add_scanned_call("/rec/a.m4a");
  // A timed line takes the speaker of the segment that covers it, and the numbers follow the order
  // of speaking, not the letters. 00:01 lies in 0 to 15, which is B, so it becomes 화자1; 00:20 lies
  // in 15 to 30, which is A, so 화자2. The line without a time stays as it is.
  ASSERT_TRUE(store::save_call_result(store::db_conn(), id, "[00:01] 여보세요\n메모\n[00:20] 네", "요약", std::nullopt,
                                      std::string(R"({"segments": [{"start": 0, "end": 15, "speaker": "B"}, )"
                                                  R"({"start": 15, "end": 30, "speaker": "A"}]})"),
                                      std::nullopt, 30)
                  .ok());
  EXPECT_EQ(call("relabel_speakers"), "ok: 1");
  auto stored = store::get_call(store::db_conn(), id);
  ASSERT_TRUE(stored.ok() && *stored);
  EXPECT_EQ((*stored)->transcript, std::optional<std::string>("[00:01] 화자1: 여보세요\n메모\n[00:20] 화자2: 네"));
  EXPECT_EQ(call("relabel_speakers"), "ok: 0");  // nothing left to change
}

}  // namespace
}  // namespace qedrin::app
