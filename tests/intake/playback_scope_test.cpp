#include "intake/playback_scope.h"

#include <gtest/gtest.h>

#include "intake/intake_fixture.h"
#include "store/calls.h"
#include "store/settings.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;

TEST_F(IntakeTest, PlaybackServesKnownRecordingsAndRecordingFolders) {
  const fs::path elsewhere = runtime_.path() / "elsewhere";
  const fs::path known = put(elsewhere / "known.bin", "k");
  ASSERT_TRUE(store::insert_scanned_call(db_, known.string(), "known.bin", std::nullopt, std::nullopt, "private",
                                         std::nullopt, std::nullopt)
                  .ok());
  ASSERT_TRUE(store::set_setting(db_, "recordings_folder", inbox_.string()).ok());
  struct Case {
    fs::path file;
    bool create;
    bool want;
  } cases[] = {
      {known, true, true},
      {elsewhere / "other.m4a", true, false},
      {archive_ / "2024/01/a.m4a", true, true},
      {archive_ / "contacts/contacts.vcf", true, false},
      {archive_ / "2024/01/missing.m4a", false, false},
      {inbox_ / "new.MP3", true, true},
      {inbox_ / "notes.txt", true, false},
      {runtime_.path() / "archive.db", false, false},
  };
  for (const auto& c : cases) {
    if (c.create) put(c.file, "x");
    fs::path p = c.create ? fs::canonical(c.file) : c.file;
    EXPECT_EQ(may_serve_recording(db_, p), c.want) << c.file;
  }
  EXPECT_FALSE(may_serve_recording(db_, archive_));  // a folder
}

}  // namespace
}  // namespace qedrin::intake
