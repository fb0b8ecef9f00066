/*
 * Checks the replies of the Opus conversion commands with no candidates and then with a run
 * already marked as active. The running flag is shared by the process, so the test clears it on
 * entry and after use.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"
#include "core/run_flags.h"
#include "intake/opus_batch.h"

namespace qedrin::app {
namespace {

class OpusCommands : public testing::CommandTest {};

TEST_F(OpusCommands, RowsAnswerTheBodies) {
  clear_flag(intake::OPUS_RUNNING);
  EXPECT_EQ(call("cancel_call"), "ok: null");
  EXPECT_EQ(call("count_opus_candidates"), "ok: 0");
  EXPECT_EQ(call("convert_existing_opus"), R"(ok: {"converted":0,"deleted_originals":0,"failed":0,"saved_bytes":0})");
  EXPECT_FALSE(flag_set(intake::OPUS_RUNNING));

  set_flag(intake::OPUS_RUNNING);  // a run under way
  EXPECT_EQ(call("convert_existing_opus"), "error: 이미 Opus 일괄 변환이 진행 중입니다.");
  // The refused start must leave the flag alone, because it belongs to the other run.
  EXPECT_TRUE(flag_set(intake::OPUS_RUNNING));
  clear_flag(intake::OPUS_RUNNING);
}

}  // namespace
}  // namespace qedrin::app
