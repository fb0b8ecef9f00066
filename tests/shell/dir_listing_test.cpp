/*
 * Covers the folder listing behind the file and folder pickers: extension matching, what
 * list_directory shows and hides, and which paths it refuses. The fixture fills a temporary folder
 * with visible, hidden and linked entries, and its tests list that folder with different filters
 * and compare names, order and counts.
 */
#include "shell/dir_listing.h"

#include <gtest/gtest.h>

#include "support/temp_runtime_dir.h"

namespace qedrin::shell {
namespace {

namespace fs = std::filesystem;

TEST(DirListing, ExtensionsMatchTheLastOneInAnyCase) {
  const std::vector<std::string> rec = {"m4a", "mp3"};
  struct Case {
    const char* name;
    // The extension is what follows the last dot, and a name has to stand before it: "a.mp3.txt"
    // has txt, ".m4a" has none.
    bool match;
  } cases[] = {{"통화.m4a", true}, {"통화.M4A", true}, {"a.tar.mp3", true}, {"a.mp3.txt", false},
               {"m4a", false},     {".m4a", false},    {"a.", false},       {"a.m4", false}};
  for (const auto& c : cases) EXPECT_EQ(extension_matches(c.name, rec), c.match) << c.name;
  // Empty parts, between two commas or after the last, are dropped.
  EXPECT_EQ(split_extensions("m4a,,mp3,"), rec);
}

// Each test gets a fresh folder holding one visible and one hidden folder, a link to the visible
// one, three visible files and a hidden recording.
class DirListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "보관함");
    fs::create_directories(dir_.path() / ".숨김");
    for (const char* f : {"a.m4a", "b.WAV", "c.txt", ".d.m4a"}) dir_.write_file(f, "secret bytes");
    fs::create_directory_symlink(dir_.path() / "보관함", dir_.path() / "링크");
  }
  qedrin::testing::TempRuntimeDir dir_;
};

TEST_F(DirListingTest, FolderPicksSeeFoldersOnlyAndFilePicksTheFilterOnly) {
  auto folders = list_directory(dir_.path().string(), false, {});
  ASSERT_TRUE(folders.ok()) << folders.error();
  EXPECT_EQ(folders->path, fs::canonical(dir_.path()).string());
  // A link to a folder is listed as a folder, dot names are left out, and the names come sorted.
  EXPECT_EQ(folders->dirs, (std::vector<std::string>{"링크", "보관함"}));
  EXPECT_TRUE(folders->files.empty());
  EXPECT_EQ(folders->parent, fs::canonical(dir_.path()).parent_path().string());

  auto recordings = list_directory(dir_.path().string(), true, {"m4a", "wav"});
  ASSERT_TRUE(recordings.ok());
  EXPECT_EQ(recordings->files, (std::vector<std::string>{"a.m4a", "b.WAV"}));
  // An empty filter lets every visible file through, unlike the false flag above, which lists no
  // files.
  auto all = list_directory(dir_.path().string(), true, {});
  EXPECT_EQ(all->files, (std::vector<std::string>{"a.m4a", "b.WAV", "c.txt"}));
  // Names only: no size, no contents.
  EXPECT_EQ(listing_json(*recordings).dump().find("secret"), std::string::npos);
}

TEST_F(DirListingTest, NamesThatAreNotUtf8AreCountedNotListed) {
  // "통화" in CP949, as a Windows zip unpacks it.
  const std::string cp949 = "\xc5\xeb\xc8\xad";
  // Such a name cannot go into JSON, which is UTF-8 text, so it is reported only as a number.
  dir_.write_file(cp949 + " 녹음.m4a", "x");
  dir_.write_file(cp949 + ".txt", "x");
  fs::create_directories(dir_.path() / cp949);
  auto recordings = list_directory(dir_.path().string(), true, {"m4a"});
  ASSERT_TRUE(recordings.ok()) << recordings.error();
  EXPECT_EQ(recordings->files, (std::vector<std::string>{"a.m4a"}));
  EXPECT_EQ(recordings->dirs, (std::vector<std::string>{"링크", "보관함"}));
  EXPECT_EQ(recordings->unreadable, 2u);  // the folder and the recording, not the filtered text file
  auto folders = list_directory(dir_.path().string(), false, {});
  // With files not asked for, only the folder is counted.
  EXPECT_EQ(folders->unreadable, 1u);
  EXPECT_EQ(listing_json(*recordings)["unreadable"], 2);
}

TEST_F(DirListingTest, RefusesWhatIsNotAnAbsoluteFolder) {
  EXPECT_FALSE(list_directory("relative/path", false, {}).ok());
  EXPECT_FALSE(list_directory((dir_.path() / "a.m4a").string(), false, {}).ok());
  EXPECT_FALSE(list_directory((dir_.path() / "없음").string(), false, {}).ok());
  // The length 6 keeps the NUL inside the path; cut at the NUL it would read "/tmp", an existing
  // folder.
  EXPECT_FALSE(list_directory(std::string("/tmp\0x", 6), false, {}).ok());
  auto root = list_directory("/", false, {});
  ASSERT_TRUE(root.ok());
  // The root has no parent to go up to, which is told by an absent value and not by "/" again.
  EXPECT_FALSE(root->parent.has_value());
}

TEST_F(DirListingTest, AnEmptyPathIsTheHomeFolder) {
  // The optional outlives the block, so the listing is made while HOME points at the fixture's
  // folder and examined after the variable's scope has ended.
  std::optional<Result<DirListing>> home;
  {
    qedrin::testing::ScopedEnv env("HOME", dir_.path().string());
    home.emplace(list_directory("", false, {}));
  }
  ASSERT_TRUE(home->ok());
  EXPECT_EQ((*home)->path, fs::canonical(dir_.path()).string());
}

}  // namespace
}  // namespace qedrin::shell
