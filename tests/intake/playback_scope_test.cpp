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

// A call filed through a linked folder keeps the link in its path; once that
// folder is no longer the archive, the shell's canonical path alone names no
// call, and only the path as asked does.
TEST_F(IntakeTest, PlaybackServesACallFiledThroughALinkedFolder) {
  const fs::path real = runtime_.path() / "disk";
  const fs::path link = runtime_.path() / "data";
  fs::create_directories(real / "old");
  fs::create_directory_symlink(real, link);
  const fs::path stored = link / "old/2024/05/a.m4a";
  const fs::path unknown = link / "old/2024/05/b.m4a";
  put(stored, "a");
  put(unknown, "b");
  ASSERT_TRUE(store::insert_scanned_call(db_, stored.string(), "a.m4a", std::nullopt, std::nullopt, "private",
                                         std::nullopt, std::nullopt)
                  .ok());
  EXPECT_TRUE(may_serve_recording(db_, fs::canonical(stored), stored));
  EXPECT_FALSE(may_serve_recording(db_, fs::canonical(stored)));
  EXPECT_FALSE(may_serve_recording(db_, fs::canonical(unknown), unknown));
  // The asked text counts only for the file it resolves to.
  EXPECT_FALSE(may_serve_recording(db_, fs::canonical(unknown), stored));
}

}  // namespace
}  // namespace qedrin::intake
