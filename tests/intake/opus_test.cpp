/*
 * Checks how one call's recording becomes an Opus copy, from the choice of file name through
 * encoding and length test to the paths stored on the call. A typical test makes a recording and a
 * call, runs convert_call_to_opus and then compares the result, the files on disk and the call's
 * stream_path and file_path. The number passed is the bitrate in kbit/s, and the last argument
 * asks for the recording to be replaced by its copy. A failed encoding is expected to leave
 * neither a copy nor a stream_path. Further tests cover the file name rules, the two settings and
 * two conversions at once.
 */
#include "intake/opus.h"

#include <fstream>
#include <future>
#include <thread>

#include "core/events.h"
#include "intake/opus_fixture.h"

namespace qedrin::intake {
namespace {

using testing::OpusTest;
namespace fs = std::filesystem;

TEST_F(OpusTest, EncodesACopyNextToTheRecording) {
  fs::path src = record("고객 통화.m4a", 3);
  auto id = add_call(src);
  auto r = convert_call_to_opus(db_, id, src.string(), 24, false);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->converted);
  EXPECT_FALSE(r->deleted_original);
  fs::path dest = folder_ / "고객 통화.opus";
  // 1025 bytes is the smallest copy accepted; 1024 or fewer count as broken.
  EXPECT_GE(fs::file_size(dest), 1025u);
  EXPECT_EQ(call(id).stream_path, dest.string());
  // Without replace the call keeps pointing at its recording, and only stream_path names the copy.
  EXPECT_EQ(call(id).file_path, src.string());
  EXPECT_TRUE(fs::exists(src));
  auto starts = qedrin::testing::standin_starts(ffmpeg_);
  ASSERT_EQ(starts.size(), 1u);
  // The whole argument list is compared, so a changed flag or order fails here. The bitrate 24 is
  // passed as "24k", and the destination comes last.
  EXPECT_EQ(starts[0],
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-i", src.string(), "-c:a", "libopus",
                                      "-b:a", "24k", "-application", "voip", "-ac", "1", dest.string()}));
  auto probes = qedrin::testing::standin_starts(ffprobe_);
  ASSERT_EQ(probes.size(), 2u);  // the source, then the new copy
  // noprint_wrappers=1 and nokey=1 make ffprobe print the bare number of seconds.
  EXPECT_EQ(probes[0], (std::vector<std::string>{"-v", "error", "-show_entries", "format=duration", "-of",
                                                 "default=noprint_wrappers=1:nokey=1", src.string()}));
}

TEST_F(OpusTest, AnOpusRecordingIsItsOwnStreamFileWithoutAnyProgram) {
  fs::path src = folder_ / "x.OPUS";  // does not even exist
  // The extension is matched whatever its case. stream_path becomes the recording itself, and
  // although replace is on, nothing is encoded.
  auto id = add_call(src);
  auto r = convert_call_to_opus(db_, id, src.string(), 24, true);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->converted);
  EXPECT_EQ(call(id).stream_path, src.string());
  EXPECT_EQ(ffmpeg_runs() + ffprobe_runs(), 0u);
}

TEST_F(OpusTest, MissingRecordingIsRelinkedToItsOwnCopyOnly) {
  // This recording is never created. The same call is tried three times: without a stream file,
  // with a copy that another call shares, and with a copy of its own. Only the last try succeeds.
  fs::path gone = folder_ / "gone.m4a";
  // The matching name alone is not enough: until stream_path names this file, it is not taken for
  // the call's copy.
  fs::path copy = put_bytes(folder_ / "gone.opus", 4000);
  auto id = add_call(gone);
  // No stream file yet.
  auto none = convert_call_to_opus(db_, id, gone.string(), 24, false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "원본 파일이 없습니다");

  ASSERT_TRUE(store::set_call_stream_path(db_, id, copy.string()).ok());
  // While a second call names the same copy, neither may take it over as its recording.
  auto other = add_call(folder_ / "other.m4a");
  ASSERT_TRUE(store::set_call_stream_path(db_, other, copy.string()).ok());
  auto shared = convert_call_to_opus(db_, id, gone.string(), 24, false);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error(), "원본 파일이 없습니다");
  EXPECT_EQ(call(id).file_path, gone.string());

  // Now id is the only call that names the copy. The new path of the other call need not exist.
  ASSERT_TRUE(store::set_call_stream_path(db_, other, (folder_ / "other.opus").string()).ok());
  auto relinked = convert_call_to_opus(db_, id, gone.string(), 24, false);
  ASSERT_TRUE(relinked.ok()) << relinked.error();
  // Relinking only rewrites file_path, so all three fields must be false or zero.
  EXPECT_FALSE(relinked->converted || relinked->deleted_original || relinked->saved_bytes);
  EXPECT_EQ(call(id).file_path, copy.string());
  EXPECT_EQ(ffmpeg_runs(), 0u);
}

TEST_F(OpusTest, AnotherCallsCopyGetsTheAlternativeName) {
  fs::path src = record("a.m4a", 2);
  auto other = add_call(folder_ / "b.m4a");
  // a.opus is never written here: the other call's stream_path alone makes the name taken.
  ASSERT_TRUE(store::set_call_stream_path(db_, other, (folder_ / "a.opus").string()).ok());
  auto id = add_call(src);
  auto r = convert_call_to_opus(db_, id, src.string(), 24, false);
  ASSERT_TRUE(r.ok()) << r.error();
  // The call's id goes into the name, so id 2 gives a.c2.opus.
  fs::path alt = folder_ / ("a.c" + std::to_string(id) + ".opus");
  EXPECT_EQ(call(id).stream_path, alt.string());
  EXPECT_TRUE(fs::exists(alt));
}

// A file at the destination that this call did not make (here: one that no
// call knows) is never deleted or overwritten.
TEST_F(OpusTest, AFileItDidNotMakeIsLeftAlone) {
  fs::path src = record("a.m4a", 2);
  fs::path foreign = put_bytes(folder_ / "a.opus", 700);
  auto id = add_call(src);
  auto r = convert_call_to_opus(db_, id, src.string(), 24, true);
  ASSERT_TRUE(r.ok()) << r.error();
  // Even with replace on, the foreign file keeps its 700 bytes; the copy went to the alternative
  // name.
  EXPECT_EQ(content(foreign), std::string(700, 'o'));
  fs::path alt = folder_ / ("a.c" + std::to_string(id) + ".opus");
  EXPECT_EQ(call(id).stream_path, alt.string());
  EXPECT_EQ(call(id).file_path, alt.string());  // replaced by the new copy
}

TEST_F(OpusTest, FileNames) {
  // Only the last extension is replaced, so a.b.wav gives a.b.opus. A leading dot starts no
  // extension, so .m4a becomes .m4a.opus, while a trailing dot is dropped. The alternative adds .c
  // and the call's id, and falls back to the stem rec when the name is not valid UTF-8.
  struct Case {
    const char* source;
    const char* plain;
    const char* alt;
  } cases[] = {
      {"/r/rec.m4a", "/r/rec.opus", "/r/rec.c42.opus"},         {"/r/.m4a", "/r/.m4a.opus", "/r/.m4a.c42.opus"},
      {"/r/a.b.wav", "/r/a.b.opus", "/r/a.b.c42.opus"},         {"/r/noext", "/r/noext.opus", "/r/noext.c42.opus"},
      {"/r/trail.", "/r/trail.opus", "/r/trail.c42.opus"},      {"/r/.", "/r/..opus", "/r/..c42.opus"},
      {"/r/bad\xff.m4a", "/r/bad\xff.opus", "/r/rec.c42.opus"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(opus_plain_destination(c.source).string(), c.plain) << c.source;
    EXPECT_EQ(opus_alternative_destination(c.source, 42).string(), c.alt) << c.source;
  }
}

// The call's own earlier copy is reused only when whole (at least 1025
// bytes) and within 0.5 s of the source.
TEST_F(OpusTest, EarlierCopyReuse) {
  // The source is reported as 3.0 s, so 3.5 and 2.5 lie exactly on the limit and pass, while 3.51
  // is too far. 1024 bytes fails on size although the length matches, and N/A gives no length to
  // compare.
  struct Case {
    std::size_t size;
    const char* copy_len;
    bool reused;
  } cases[] = {
      {1025, "3.5", true}, {5000, "2.5", true}, {1025, "3.51", false}, {1024, "3.0", false}, {5000, "N/A", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A stem of its own for each case keeps one case's copy from being found by the next.
    std::string stem = "reuse" + std::to_string(n++);
    fs::path src = record(stem + ".m4a", 3);
    fs::path dest = put_bytes(folder_ / (stem + ".opus"), c.size);
    auto id = add_call(src);
    ASSERT_TRUE(store::set_call_stream_path(db_, id, dest.string()).ok());
    // The placeholder copies hold no audio, so their lengths must be set. The same value is
    // reported for a newly encoded copy, where 3.51 against 3.0 is close enough, so the cases
    // without reuse still succeed.
    use_real_ffprobe({{stem + ".m4a", "3.0"}, {stem + ".opus", c.copy_len}});
    std::size_t runs_before = ffmpeg_runs();
    auto r = convert_call_to_opus(db_, id, src.string(), 24, false);
    ASSERT_TRUE(r.ok()) << stem << ": " << r.error();
    EXPECT_EQ(r->converted, !c.reused) << stem;
    EXPECT_EQ(ffmpeg_runs() - runs_before, c.reused ? 0u : 1u) << stem;
    // Encoding overwrites the placeholder, so an unchanged size shows that it was kept.
    EXPECT_EQ(fs::file_size(dest) == c.size, c.reused) << stem;
    EXPECT_EQ(call(id).stream_path, dest.string());
  }
}

TEST_F(OpusTest, WithoutFfprobeNothingIsReusedOrDeleted) {
  fs::remove(ffprobe_);
  qedrin::testing::SearchPath path(runtime_.path() / "path");  // nor the system's
  fs::path src = record("a.m4a", 2);
  fs::path dest = put_bytes(folder_ / "a.opus", 5000);
  auto id = add_call(src);
  ASSERT_TRUE(store::set_call_stream_path(db_, id, dest.string()).ok());
  // With no lengths to compare, the old copy is not reused although 5000 bytes would be enough,
  // and the source stays although replace is on. The encoding itself still goes ahead.
  auto r = convert_call_to_opus(db_, id, src.string(), 24, true);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->converted);
  EXPECT_FALSE(r->deleted_original);
  // The call's own copy may be overwritten under its plain name; no alternative name is needed.
  EXPECT_NE(fs::file_size(dest), 5000u);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(call(id).file_path, src.string());
}

TEST_F(OpusTest, LengthTestOfANewCopy) {
  // A new copy may differ by up to 2 s either way: 10.0 against 8.0 or 12.0 passes, while 61.04
  // against 58.96 is 2.08 s apart and fails. The message rounds both to one decimal, 61.0 and
  // 59.0.
  struct Case {
    const char* src_len;
    const char* copy_len;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"61.04", "58.96", "압축본 길이가 원본과 다릅니다(원본 61.0s vs 압축 59.0s) — 중단"},
      {"10.0", "8.0", nullptr},
      {"10.0", "12.0", nullptr},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string stem = "len" + std::to_string(n++);
    fs::path src = record(stem + ".m4a", 2);
    auto id = add_call(src);
    // The recording really lasts 2 s; only the reported lengths decide the case.
    use_real_ffprobe({{stem + ".m4a", c.src_len}, {stem + ".opus", c.copy_len}});
    auto r = convert_call_to_opus(db_, id, src.string(), 24, false);
    fs::path dest = folder_ / (stem + ".opus");
    if (c.error) {
      ASSERT_FALSE(r.ok()) << stem;
      EXPECT_EQ(r.error(), c.error);
      // A refused copy is deleted, so nothing is left that a later run could take for a good one.
      EXPECT_FALSE(fs::exists(dest));
      EXPECT_EQ(call(id).stream_path, std::nullopt);
    } else {
      ASSERT_TRUE(r.ok()) << stem << ": " << r.error();
      EXPECT_EQ(call(id).stream_path, dest.string());
    }
  }
}

TEST_F(OpusTest, EncoderFailures) {
  fs::path src = record("a.m4a", 2);
  auto id = add_call(src);
  fs::path dest = folder_ / "a.opus";
  // The message ends with at most two stderr lines, the newest first: a, b, c gives "c / b". The
  // line end \r\n is cut off, and without any output the text after the colon is empty. No control
  // names a program to hand over to, so no case writes a copy.
  struct Case {
    nlohmann::json control;
    const char* error;
  } cases[] = {
      {{{"stderr", "a\nb\nc\n"}, {"exit_code", 1}}, "Opus 인코딩 실패: c / b"},
      {{{"stderr", "only\r\n"}, {"exit_code", 1}}, "Opus 인코딩 실패: only"},
      {{{"exit_code", 1}}, "Opus 인코딩 실패: "},
      // Exit 0 without writing a copy.
      {nlohmann::json::object(), "압축본이 비정상(1KB 이하)이라 중단했습니다"},
  };
  // One call serves all cases, so each failure must leave the files and the row as they were for
  // the next one.
  for (const auto& c : cases) {
    qedrin::testing::set_standin_control(ffmpeg_, c.control);
    auto r = convert_call_to_opus(db_, id, src.string(), 24, false);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(call(id).stream_path, std::nullopt);
  }
  fs::remove(ffmpeg_);
  qedrin::testing::SearchPath path(runtime_.path() / "path");
  auto missing = convert_call_to_opus(db_, id, src.string(), 24, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "ffmpeg 가 설치되지 않았습니다");
}

// The system's ffmpeg on a disk that fills while it writes the last pages:
// it says so and still exits 0, and the copy ends a second or more early.
TEST_F(OpusTest, ACopyCutShortByAFullDiskIsNotTaken) {
  fs::path src = record("a.m4a", 10);
  auto id = add_call(src);
  const fs::path full_disk = runtime_.path() / "ffmpeg-on-full-disk";
  {
    // The block closes the stream before the script is started; Linux refuses to execute a file
    // that is still open for writing.
    std::ofstream script(full_disk);
    // The empty loop leaves dest at the last argument, the output file. It is then cut to a
    // multiple of 4096 at least 3000 bytes below its size: 60000 gives 57000, and so 53248. The
    // last command is an echo, so the script exits with 0.
    script << "#!/bin/sh\n"
              "for dest; do :; done\n"
              "/usr/bin/ffmpeg \"$@\" || exit $?\n"
              "size=$(stat -c %s \"$dest\")\n"
              "truncate -s $(( (size - 3000) / 4096 * 4096 )) \"$dest\"\n"
              "echo \"[out#0/opus] Error writing trailer: No space left on device\" >&2\n"
              "echo \"Error closing file $dest: No space left on device\" >&2\n";
  }
  fs::permissions(full_disk, fs::perms::owner_all);
  qedrin::testing::set_standin_control(ffmpeg_, {{"exec", full_disk.string()}});
  // Both modes must refuse the copy; with replace on, taking it would cost the full recording.
  for (bool replace : {false, true}) {
    auto r = convert_call_to_opus(db_, id, src.string(), 24, replace);
    ASSERT_FALSE(r.ok()) << "replace " << replace;
    // The two stderr lines appear newest first, as after a failing exit code, although the program
    // reported success.
    EXPECT_EQ(r.error(), "Opus 인코딩 실패: Error closing file " + (folder_ / "a.opus").string() +
                             ": No space left on device / [out#0/opus] Error writing trailer: No space left on device");
    EXPECT_FALSE(fs::exists(folder_ / "a.opus"));
    EXPECT_TRUE(fs::exists(src));
    EXPECT_EQ(call(id).stream_path, std::nullopt);
  }
}

// The system's ffmpeg and ffprobe on PATH with nothing under bin/: the copy is
// made and length-tested by them, and the log names the two programs.
TEST_F(OpusTest, TheSystemsProgramsOnPathMakeAndTestTheCopy) {
  fs::remove_all(runtime_.path() / "bin");
  qedrin::testing::SearchPath path(runtime_.path() / "path");
  // The log must show the path of the link that was found, not the program it leads to.
  const fs::path ffmpeg = path.link("/usr/bin/ffmpeg", "ffmpeg");
  const fs::path ffprobe = path.link("/usr/bin/ffprobe", "ffprobe");
  std::vector<std::pair<std::string, std::string>> log;
  set_event_sink([&log](std::string_view e, const nlohmann::ordered_json& p) {
    if (e == "pipeline-log") log.emplace_back(p["label"], p["line"]);
  });
  fs::path src = record("a.m4a", 3);
  auto id = add_call(src);
  auto r = convert_call_to_opus(db_, id, src.string(), 24, true);
  // The sink holds a reference to the local log, so it is removed before an ASSERT can leave the
  // test.
  set_event_sink(nullptr);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_TRUE(r->converted);
  EXPECT_TRUE(r->deleted_original) << "both lengths were read";
  EXPECT_EQ(call(id).stream_path, (folder_ / "a.opus").string());
  using Line = std::pair<std::string, std::string>;
  // ffprobe comes first because the source is measured before encoding. Measuring the copy
  // afterwards adds no second line.
  EXPECT_EQ(log, (std::vector<Line>{{"opus", "실행 프로그램: " + ffprobe.string()},
                                    {"opus", "실행 프로그램: " + ffmpeg.string()}}));
}

TEST_F(OpusTest, ReplaceModeDeletesTheSourceOnlyForACopyOfTheSameLength) {
  fs::path src = record("a.m4a", 3);
  auto id = add_call(src);
  // The lengths are 0.6 s apart: within the 2 s allowed for a new copy, but beyond the 0.5 s
  // needed to delete the source. So the copy is stored and the recording stays.
  use_real_ffprobe({{"a.m4a", "3.0"}, {"a.opus", "3.6"}});
  auto far = convert_call_to_opus(db_, id, src.string(), 24, true);
  ASSERT_TRUE(far.ok()) << far.error();
  EXPECT_TRUE(far->converted);
  EXPECT_FALSE(far->deleted_original);
  EXPECT_EQ(far->saved_bytes, 0u);
  EXPECT_TRUE(fs::exists(src));
  EXPECT_EQ(call(id).stream_path, (folder_ / "a.opus").string());

  // With the real lengths back, the copy just made matches, so the second run can reuse it and
  // delete the source.
  use_real_ffprobe();
  // Read before the conversion, which removes the file.
  auto src_size = fs::file_size(src);
  auto close = convert_call_to_opus(db_, id, src.string(), 24, true);
  ASSERT_TRUE(close.ok()) << close.error();
  EXPECT_FALSE(close->converted);  // the copy from before is reused
  EXPECT_TRUE(close->deleted_original);
  EXPECT_EQ(close->saved_bytes, src_size - fs::file_size(folder_ / "a.opus"));
  EXPECT_FALSE(fs::exists(src));
  EXPECT_EQ(call(id).file_path, (folder_ / "a.opus").string());
}

TEST_F(OpusTest, BitrateSetting) {
  // A value counts only as digits with an optional plus sign that fit into 32 bits: 4294967295 is
  // taken, and one more falls back to 24. Blanks, signs alone and fractions fall back too. 0 is a
  // valid number and is returned as it stands.
  struct Case {
    const char* value;  // nullptr: not stored
    std::uint32_t kbps;
  } cases[] = {{nullptr, 24},      {"32", 32},          {"+32", 32}, {" 32", 24},
               {"32.5", 24},       {"-1", 24},          {"+", 24},   {"4294967295", 4294967295u},
               {"4294967296", 24}, {"99999999999", 24}, {"0", 0},    {"", 24},
               {"   ", 24}};
  for (const auto& c : cases) {
    // A stored value stays for the cases after it, so the case without one has to come first.
    if (c.value) set("opus_bitrate", c.value);
    EXPECT_EQ(opus_bitrate_setting(db_), c.kbps) << (c.value ? c.value : "<missing>");
  }
}

TEST_F(OpusTest, AutoConvertFollowsTheEnabledSwitch) {
  // A missing, empty or blank value means on; otherwise only an exact "1" does. Blanks around a
  // value are not cut off, so " 1" and "1 " mean off.
  struct Case {
    const char* value;
    bool converts;
  } cases[] = {{nullptr, true}, {"", true},      {"  ", true},  {"1", true},
               {"0", false},    {"true", false}, {" 1", false}, {"1 ", false}};
  int n = 0;
  for (const auto& c : cases) {
    if (c.value) set("opus_enabled", c.value);
    // An Opus recording needs no program: only the switch decides.
    auto id = add_call(folder_ / ("x" + std::to_string(n++) + ".opus"));
    auto_convert_opus(db_, id);
    // For an Opus recording a conversion only sets stream_path, so its presence shows whether one
    // ran.
    EXPECT_EQ(call(id).stream_path.has_value(), c.converts) << (c.value ? c.value : "<missing>");
  }
  auto_convert_opus(db_, 999999);  // no such call: nothing happens
}

TEST_F(OpusTest, ConcurrentConversionsOfOneCallAreSerialised) {
  fs::path src = record("a.m4a", 3);
  auto id = add_call(src);
  // The async policy gives each conversion a thread of its own; the default policy could put them
  // off until get() and run them one after the other.
  auto one = std::async(std::launch::async, [&] { return convert_call_to_opus(db_, id, src.string(), 24, false); });
  auto two = std::async(std::launch::async, [&] { return convert_call_to_opus(db_, id, src.string(), 24, false); });
  auto a = one.get();
  auto b = two.get();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // The two bools add up to 1 when exactly one call encoded, whichever came first.
  EXPECT_EQ(a->converted + b->converted, 1);  // the second reuses the first's copy
  EXPECT_EQ(ffmpeg_runs(), 1u);
  EXPECT_EQ(call(id).stream_path, (folder_ / "a.opus").string());
}

}  // namespace
}  // namespace qedrin::intake
