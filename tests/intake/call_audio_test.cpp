/*
 * Stores calls in a test database and asks for the MIME type and the bytes of their audio. Both
 * lookups prefer the call's stream copy if that file exists and otherwise use the original
 * recording. The MIME type comes from the file name alone, while reading needs a real file.
 */
#include "intake/call_audio.h"

#include <gtest/gtest.h>

#include "intake/intake_fixture.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;

class CallAudioTest : public IntakeTest {
 protected:
  // Without a stream argument the stream path is never set, while an empty string is stored as it
  // is. A failed insert returns 0, an id that the lookups answer with an error.
  std::int64_t add_call(const fs::path& file, const std::optional<std::string>& stream = std::nullopt) {
    auto id = store::insert_scanned_call(db_, file.string(), file.filename().string(), std::nullopt, std::nullopt,
                                         "private", std::nullopt, std::nullopt);
    EXPECT_TRUE(id.ok()) << id.error();
    if (stream) {
      EXPECT_TRUE(store::set_call_stream_path(db_, *id, *stream).ok());
    }
    return id.value_or(0);
  }
  static std::string text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }
};

TEST_F(CallAudioTest, OpusCopyWinsWhenItExists) {
  const fs::path mp3 = put(archive_ / "a.mp3", "mp3 bytes");
  // The length is given because the bytes hold a NUL, at which a plain literal would be cut to
  // "Ogg".
  const fs::path opus = put(archive_ / "a.opus", std::string("Ogg\0S", 5));
  const auto with_copy = add_call(mp3, opus.string());
  EXPECT_EQ(call_audio_mime(db_, with_copy).value_or("?"), "audio/ogg");
  EXPECT_EQ(text(read_call_audio(db_, with_copy).value_or(std::vector<std::uint8_t>{})), std::string("Ogg\0S", 5));

  const fs::path m4a = put(archive_ / "b.m4a", "m4a bytes");
  // The stored copy no longer exists, so type and bytes both come from the m4a file.
  const auto stale = add_call(m4a, (archive_ / "deleted.opus").string());
  EXPECT_EQ(call_audio_mime(db_, stale).value_or("?"), "audio/mp4");
  EXPECT_EQ(text(read_call_audio(db_, stale).value_or(std::vector<std::uint8_t>{})), "m4a bytes");

  // An empty stream path counts as no copy.
  const auto empty_stream = add_call(put(archive_ / "c.wav", "w"), std::string(""));
  EXPECT_EQ(call_audio_mime(db_, empty_stream).value_or("?"), "audio/wav");
}

// Letter case is ignored. ".mp3" has no extension by the rules of std::filesystem, so it gets the
// general type like an unknown ending.
TEST_F(CallAudioTest, MimeByExtension) {
  struct Case {
    std::string name, mime;
  } cases[] = {
      {"REC.MP3", "audio/mpeg"},
      {"a.OPUS", "audio/ogg"},
      {"a.ogg", "audio/ogg"},
      {"a.aac", "audio/mp4"},
      {"a.3gp", "audio/mp4"},
      {"a.amr", "audio/amr"},
      {"rec.flac", "application/octet-stream"},
      {"noext", "application/octet-stream"},
      {".mp3", "application/octet-stream"},
      {"a.\xff", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    const auto id = add_call(archive_ / c.name);  // files need not exist for the MIME type
    EXPECT_EQ(call_audio_mime(db_, id).value_or("?"), c.mime) << c.name;
  }
}

TEST_F(CallAudioTest, MissingCallOrFile) {
  // No call has been added yet, so none of these ids can exist.
  for (std::int64_t id : {0, 999, -1}) {
    EXPECT_EQ(call_audio_mime(db_, id).error(), "통화가 없습니다");
    EXPECT_EQ(read_call_audio(db_, id).error(), "통화가 없습니다");
  }
  const auto gone = add_call(archive_ / "gone.m4a");
  EXPECT_EQ(call_audio_mime(db_, gone).value_or("?"), "audio/mp4");
  EXPECT_EQ(read_call_audio(db_, gone).error(), "음성 파일을 읽을 수 없습니다");
  // A folder with an audio name passes as a path but gives the same error as a missing file.
  fs::create_directories(archive_ / "dir.m4a");
  EXPECT_EQ(read_call_audio(db_, add_call(archive_ / "dir.m4a")).error(), "음성 파일을 읽을 수 없습니다");
}

}  // namespace
}  // namespace qedrin::intake
