/*
 * Runs convert_existing_opus over a small archive and checks its totals together with the exact
 * sequence of opus-progress events. SetUp installs an event sink that stores each progress event
 * as JSON text; events() reads the list back and ev() builds the expected entries. A test can also
 * put an action in on_event_, which runs inside the sink and so changes a flag or the store in the
 * middle of a run. The sink captures the fixture, so TearDown removes it before the fixture goes
 * away.
 */
#include "intake/opus_batch.h"

#include <future>
#include <mutex>
#include <vector>

#include "core/events.h"
#include "intake/opus.h"
#include "intake/opus_fixture.h"
#include "store/cleanup.h"

namespace qedrin::intake {
namespace {

namespace fs = std::filesystem;

class OpusBatchTest : public testing::OpusTest {
 protected:
  void SetUp() override {
    OpusTest::SetUp();
    // The flags live outside the fixture, so values left by an earlier test are cleared first.
    clear_flag(OPUS_RUNNING);
    clear_flag(OPUS_CANCEL);
    set_event_sink([this](std::string_view e, const nlohmann::ordered_json& p) {
      if (e != "opus-progress") return;
      // on_event_ is called with mu_ held, so a hook must not call events(): it takes the same
      // mutex, which is not recursive.
      std::lock_guard lock(mu_);
      events_.push_back(p.dump());
      if (on_event_) on_event_(p);
    });
  }
  void TearDown() override { set_event_sink(nullptr); }

  std::vector<std::string> events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // ordered_json keeps insertion order and the comparison is on text, so the fields must be set in
  // the order the sender uses.
  static std::string ev(int index, int total, const std::string& name, const std::string& stage,
                        const std::string& message) {
    nlohmann::ordered_json p;
    p["index"] = index;
    p["total"] = total;
    p["file_name"] = name;
    p["stage"] = stage;
    p["message"] = message;
    return p.dump();
  }

  std::mutex mu_;
  std::vector<std::string> events_;
  std::function<void(const nlohmann::ordered_json&)> on_event_;
};

TEST_F(OpusBatchTest, NoCandidatesSendsOnlyDone) {
  // A call that is not done is no candidate, so the total is 0 and no converting event comes
  // before the final one.
  add_call(folder_ / "pending.m4a", "pending");
  auto r = convert_existing_opus(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(nlohmann::ordered_json(*r).dump(), R"({"converted":0,"deleted_originals":0,"failed":0,"saved_bytes":0})");
  EXPECT_EQ(events(), std::vector<std::string>{ev(0, 0, "", "done", "완료")});
  EXPECT_FALSE(flag_set(OPUS_RUNNING));
}

TEST_F(OpusBatchTest, ThreeCandidatesWithAFailure) {
  fs::path a = record("a.m4a", 2);
  add_call(a);
  // This call has no file behind it. It counts as failed, and the run still goes on to c.m4a.
  add_call(folder_ / "missing.m4a");
  fs::path c = record("c.m4a", 2);
  add_call(c);
  set_flag(OPUS_CANCEL);  // left over from before: cleared by the run's claim
  auto claim = claim_opus_run();
  ASSERT_TRUE(claim.ok());
  auto r = convert_existing_opus(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->converted, 2u);
  EXPECT_EQ(r->failed, 1u);
  // A converted file sends no event of its own; only a failure adds a second one under the same
  // index. The final event has an empty file name and repeats the total as its index.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          ev(1, 3, "a.m4a", "converting", "압축 중…"),
                          ev(2, 3, "missing.m4a", "converting", "압축 중…"),
                          ev(2, 3, "missing.m4a", "error", "원본 파일이 없습니다"),
                          ev(3, 3, "c.m4a", "converting", "압축 중…"),
                          ev(3, 3, "", "done", "완료"),
                      }));
}

TEST_F(OpusBatchTest, CancelWhileTheSecondConvertsStopsBeforeTheThird) {
  for (const char* name : {"a.m4a", "b.m4a", "c.m4a"}) add_call(record(name, 2));
  // The flag is set as the second call is announced, before its encoding ends.
  on_event_ = [](const nlohmann::ordered_json& p) {
    if (p["stage"] == "converting" && p["index"] == 2) set_flag(OPUS_CANCEL);
  };
  auto r = convert_existing_opus(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->converted, 2u);  // the call under way finishes and counts
  // The cancelled event carries index 2, the last call handled, and takes the place of the done
  // event.
  EXPECT_EQ(events(), (std::vector<std::string>{
                          ev(1, 3, "a.m4a", "converting", "압축 중…"),
                          ev(2, 3, "b.m4a", "converting", "압축 중…"),
                          ev(2, 3, "", "cancelled", "사용자가 중단했습니다"),
                      }));
  EXPECT_FALSE(fs::exists(folder_ / "c.opus"));
  EXPECT_FALSE(flag_set(OPUS_RUNNING));
}

TEST_F(OpusBatchTest, ReplaceModeCountsDeletedOriginalsAndSavedBytes) {
  set("opus_delete_original", "1");
  fs::path a = record("a.m4a", 3);
  auto id = add_call(a);
  // Already has its copy, but the recording is not yet the Opus file.
  ASSERT_TRUE(convert_call_to_opus(db_, id, a.string(), 24, false).ok());
  events_.clear();
  // The call has its copy, but file_path still names a.m4a. That makes it a candidate only while
  // originals are to be deleted: 1 with the setting on, 0 with it off.
  auto count = count_opus_candidates(db_);
  ASSERT_TRUE(count.ok());
  EXPECT_EQ(*count, 1u);
  set("opus_delete_original", "0");
  EXPECT_EQ(*count_opus_candidates(db_), 0u);
  set("opus_delete_original", "1");

  // Measured now, because the run deletes a.m4a.
  auto src_size = fs::file_size(a);
  auto r = convert_existing_opus(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->converted, 0u);  // the copy was reused
  EXPECT_EQ(r->deleted_originals, 1u);
  EXPECT_EQ(r->saved_bytes, src_size - fs::file_size(folder_ / "a.opus"));
  // The recording is now the Opus file itself, so there is nothing left to replace.
  EXPECT_EQ(*count_opus_candidates(db_), 0u);
}

// The user empties the list while a replacing run is under way: deleting
// calls never touches a recording, and no copy is left for a call that is gone.
TEST_F(OpusBatchTest, CallsDeletedDuringAReplacingRunKeepTheirRecordings) {
  set("opus_delete_original", "1");
  const fs::path a = record("a.m4a", 2);
  const fs::path b = record("b.m4a", 2);
  add_call(a);
  add_call(b);
  // The calls vanish when the first one is announced, after the run has fixed its total of 2. So
  // b.m4a is still tried, and fails as a.m4a does.
  on_event_ = [this](const nlohmann::ordered_json& p) {
    if (p["stage"] == "converting" && p["index"] == 1) {
      // A failed ASSERT in here leaves only the lambda; the run goes on.
      ASSERT_TRUE(store::delete_all_calls(db_).ok());
    }
  };
  auto r = convert_existing_opus(db_);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_EQ(r->converted, 0u);
  EXPECT_EQ(r->deleted_originals, 0u);
  EXPECT_EQ(r->failed, 2u);
  EXPECT_FALSE(fs::exists(folder_ / "a.opus"));
  EXPECT_FALSE(fs::exists(folder_ / "b.opus"));
  EXPECT_EQ(events(), (std::vector<std::string>{
                          ev(1, 2, "a.m4a", "converting", "압축 중…"),
                          ev(1, 2, "a.m4a", "error", "통화가 없습니다"),
                          ev(2, 2, "b.m4a", "converting", "압축 중…"),
                          ev(2, 2, "b.m4a", "error", "통화가 없습니다"),
                          ev(2, 2, "", "done", "완료"),
                      }));
}

}  // namespace
}  // namespace qedrin::intake
