#pragma once
// A runtime folder with its own database, recordings made by the system's
// ffmpeg, and the ffmpeg/ffprobe the conversion finds in bin/ffmpeg: logging
// stand-ins that hand over to the real programs unless told otherwise.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "intake/intake_fixture.h"
#include "platform/process.h"
#include "store/calls.h"
#include "store/settings.h"
#include "support/standins.h"

namespace qedrin::intake::testing {

namespace fs = std::filesystem;

class OpusTest : public IntakeTest {
 protected:
  // The name holds a blank and Hangul, so paths below it reach the programs with both.
  fs::path folder_ = runtime_.path() / "archive" / "녹음 2024";
  fs::path ffmpeg_, ffprobe_;

  void SetUp() override {
    IntakeTest::SetUp();
    fs::create_directories(folder_);
    ffmpeg_ = qedrin::testing::place_standin(runtime_.path(), "ffmpeg", "python", "ffmpeg");
    ffprobe_ = qedrin::testing::place_standin(runtime_.path(), "ffmpeg", "ffprobe", "ffprobe");
    use_real_ffmpeg();
    use_real_ffprobe();
  }

  void use_real_ffmpeg() { qedrin::testing::set_standin_control(ffmpeg_, {{"exec", "/usr/bin/ffmpeg"}}); }
  // Maps a file name to the length to report for it, as in "a.m4a" to "3.0". A call without
  // arguments goes back to the real lengths.
  void use_real_ffprobe(nlohmann::json durations = nlohmann::json::object()) {
    qedrin::testing::set_standin_control(ffprobe_, {{"exec", "/usr/bin/ffprobe"}, {"durations", durations}});
  }
  // Counts across the whole test; for one conversion's share, take the difference.
  std::size_t ffmpeg_runs() { return qedrin::testing::standin_starts(ffmpeg_).size(); }
  std::size_t ffprobe_runs() { return qedrin::testing::standin_starts(ffprobe_).size(); }

  // A mono AAC recording of `seconds` of tone.
  fs::path record(const std::string& name, double seconds) {
    // The system's ffmpeg is started directly, so making a recording does not add to
    // ffmpeg_runs().
    fs::path out = folder_ / name;
    platform::SpawnSpec spec;
    spec.program = "/usr/bin/ffmpeg";
    spec.args = {"-nostdin", "-hide_banner", "-loglevel",
                 "error",    "-y",           "-f",
                 "lavfi",    "-i",           "sine=frequency=440:sample_rate=16000:duration=" + std::to_string(seconds),
                 "-c:a",     "aac",          "-b:a",
                 "96k",      out.string()};
    auto r = platform::run_captured(spec);
    EXPECT_TRUE(r.ok() && r->status.success()) << (r.ok() ? r->err : r.error());
    return out;
  }

  // The bytes are no real audio, so such a file suits only tests that go by its size or by a
  // length set for it.
  static fs::path put_bytes(const fs::path& file, std::size_t bytes) { return put(file, std::string(bytes, 'o')); }

  std::int64_t add_call(const fs::path& file, const char* status = "done") {
    auto id = store::insert_scanned_call(db_, file.string(), file.filename().string(), std::nullopt, std::nullopt,
                                         "private", std::nullopt, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    // The insert takes no status, so a second write sets it.
    auto st = db_.with([&](store::Database& db) {
      return store::run_write(db, "UPDATE calls SET status=?1 WHERE id=?2", std::string(status), *id);
    });
    EXPECT_TRUE(st.ok()) << st.error();
    return *id;
  }

  store::Call call(std::int64_t id) {
    auto c = store::get_call(db_, id);
    EXPECT_TRUE(c.ok() && c->has_value());
    // EXPECT does not stop the test, so a failed lookup yields an empty Call instead of reading a
    // missing value.
    return c.ok() && c->has_value() ? **c : store::Call{};
  }

  // On failure ASSERT_TRUE leaves only this function, not the test that called it.
  void set(const char* key, const char* value) { ASSERT_TRUE(store::set_setting(db_, key, value).ok()); }
};

}  // namespace qedrin::intake::testing
