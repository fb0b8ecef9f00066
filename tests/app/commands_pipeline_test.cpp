/*
 * Calls the processing commands where there is nothing to process, where the audio file is
 * missing, and where a run is already active or the arguments are bad. None of these may change
 * the shared running flag for good, so the tests check it after the calls.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/command_fixture.h"
#include "core/run_flags.h"
#include "pipeline/batch.h"

namespace qedrin::app {
namespace {

class PipelineCommands : public testing::CommandTest {
 protected:
  // Runs after each test, passed or failed, so a flag set by hand can't make a later test look
  // busy.
  ~PipelineCommands() override {
    clear_flag(pipeline::BATCH_RUNNING);
    clear_flag(pipeline::BATCH_CANCEL);
  }
};

// A fragment without braces, so that each call can put its own keys in front of the engine and
// model names.
const std::string kNames = R"("asrEngine":"whisper","asrModel":"m.bin","asrMmproj":"","gemmaModel":"g.gguf")";

TEST_F(PipelineCommands, RowsAnswerTheBodies) {
  clear_flag(pipeline::BATCH_RUNNING);
  EXPECT_EQ(call("process_all", "{" + kNames + "}"), "ok: 0");
  EXPECT_EQ(call("process_batch", R"({"ids":[],)" + kNames + "}"), "ok: 0");
  EXPECT_EQ(call("extract_facts_backlog", R"({"gemmaModel":"g.gguf","limit":0})"),
            R"(ok: {"total":0,"filled":0,"skipped":0})");
  const std::string missing = (std::string(QEDRIN_BINARY_DIR) + "/no-such.m4a");
  EXPECT_EQ(call("process_call", R"({"audioPath":")" + missing + "\"," + kNames + "}"),
            "error: 음성 파일이 없습니다(이동·삭제됨): " + missing);
  EXPECT_FALSE(flag_set(pipeline::BATCH_RUNNING));
}

TEST_F(PipelineCommands, BusyAndBadArgumentsStartNothing) {
  set_flag(pipeline::BATCH_RUNNING);
  EXPECT_EQ(call("process_all", "{" + kNames + "}"),
            "error: 이미 다른 일괄 처리가 진행 중입니다 — 완료 후 다시 시도하세요.");
  // The refused call must not release a run it doesn't own.
  EXPECT_TRUE(flag_set(pipeline::BATCH_RUNNING));
  clear_flag(pipeline::BATCH_RUNNING);
  // A single fractional id rejects the whole list, including the valid 1.
  EXPECT_EQ(
      call("process_batch", R"({"ids":[1,2.5],)" + kNames + "}").rfind(testing::invalid("ids", "process_batch"), 0),
      0u);
  // Several names are missing at once, so just the error prefix is checked and not which key is
  // reported.
  EXPECT_EQ(call("process_all", R"({"asrEngine":"whisper"})").rfind("error: ", 0), 0u);
  EXPECT_FALSE(flag_set(pipeline::BATCH_RUNNING));
}

}  // namespace
}  // namespace qedrin::app
