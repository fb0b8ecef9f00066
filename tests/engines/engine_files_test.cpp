/*
 * Pins how engine files are looked up on disk, using real files in a temporary runtime folder that
 * each test makes for itself. The FindFile tests build small trees with touch and search them by
 * name through find_file_recursive: letter case, folders of the wanted name, listing order and
 * links. The FindProgram test covers the step above, which looks under the runtime folder's bin
 * and then in PATH. It grows one tree as it goes, so its later checks depend on the files laid
 * down before them.
 */
#include "engines/engine_files.h"

#include <dirent.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::engines {
namespace {

namespace fs = std::filesystem;

// Parent folders come first because ofstream does not create them. The file gets no execute bit,
// which the FindProgram test relies on.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << "x";
}

// The first of two names in the order the system lists `folder`.
std::string listed_first(const fs::path& folder, const std::string& a, const std::string& b) {
  // readdir gives entries unsorted, in an order that depends on the file system, so the expected
  // order has to be read at run time.
  DIR* d = ::opendir(folder.c_str());
  std::string first;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name == a || e->d_name == b) {
      first = e->d_name;
      break;
    }
  }
  ::closedir(d);
  // Empty when neither name is in the folder.
  return first;
}

TEST(FindFile, LettersComparedWithoutCase) {
  testing::TempRuntimeDir tmp;
  touch(tmp.path() / "bin" / "ffmpeg" / "FFMPEG");
  const fs::path bin = tmp.path() / "bin";
  auto found = find_file_recursive(bin / "ffmpeg", "ffmpeg");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "FFMPEG");
  // The whole name has to match: one letter more or one letter less finds nothing.
  EXPECT_FALSE(find_file_recursive(bin / "ffmpeg", "ffmpeg2"));
  EXPECT_FALSE(find_file_recursive(bin / "ffmpeg", "ffmpe"));
  EXPECT_FALSE(find_file_recursive(bin / "whisper", "ffmpeg"));  // missing folder
}

TEST(FindFile, NonAsciiLettersMustBeIdentical) {
  testing::TempRuntimeDir tmp;
  touch(tmp.path() / "엔진");
  EXPECT_TRUE(find_file_recursive(tmp.path(), "엔진"));
  // Only ASCII letters are folded. X matches x, but É is the bytes C3 89 and é is C3 A9, and 89
  // never equals A9.
  touch(tmp.path() / "b" / "\xC3\x89X");  // É, X
  EXPECT_TRUE(find_file_recursive(tmp.path(), "\xC3\x89x"));
  EXPECT_FALSE(find_file_recursive(tmp.path(), "\xC3\xA9x"));  // é is not folded
}

TEST(FindFile, FoldersAreSearchedNeverReturned) {
  testing::TempRuntimeDir tmp;
  // The folder's own name matches, yet with no file beneath it the search comes back empty.
  fs::create_directories(tmp.path() / "ffmpeg" / "empty");
  EXPECT_FALSE(find_file_recursive(tmp.path(), "ffmpeg"));
  touch(tmp.path() / "ffmpeg" / "inner" / "ffmpeg");
  auto found = find_file_recursive(tmp.path(), "ffmpeg");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, tmp.path() / "ffmpeg" / "inner" / "ffmpeg");
}

TEST(FindFile, DepthFirstInListingOrder) {
  testing::TempRuntimeDir tmp;
  // One candidate lies at the top and one two folders down. If "a" is listed first, its whole
  // subtree is searched before the file beside it, so the deeper file wins.
  touch(tmp.path() / "ffmpeg");
  touch(tmp.path() / "a" / "bin" / "ffmpeg");
  auto found = find_file_recursive(tmp.path(), "ffmpeg");
  ASSERT_TRUE(found);
  if (listed_first(tmp.path(), "a", "ffmpeg") == "a")
    EXPECT_EQ(*found, tmp.path() / "a" / "bin" / "ffmpeg");
  else
    EXPECT_EQ(*found, tmp.path() / "ffmpeg");
}

TEST(FindFile, LinksAreFollowedButLoopsEnd) {
  testing::TempRuntimeDir tmp;
  fs::create_directories(tmp.path() / "real" / "bin");
  touch(tmp.path() / "real" / "bin" / "llama-server");
  fs::create_directories(tmp.path() / "family");
  fs::create_directory_symlink(tmp.path() / "real", tmp.path() / "family" / "link");
  // This link points back at its own parent, so a walk that simply followed links would go on
  // through loop/loop/loop.
  fs::create_directory_symlink(tmp.path() / "family", tmp.path() / "family" / "loop");
  fs::create_symlink(tmp.path() / "nowhere", tmp.path() / "family" / "dangling");
  auto found = find_file_recursive(tmp.path() / "family", "llama-server");
  ASSERT_TRUE(found);
  // Only the file name is checked, because listing order decides whether the path runs through
  // "link" or through "loop".
  EXPECT_EQ(found->filename(), "llama-server");
  // A name that is not there forces the walk through the whole tree, which proves that it ends.
  EXPECT_FALSE(find_file_recursive(tmp.path() / "family", "whisper-cli"));
}

TEST(FindProgram, TheRuntimeFolderFirstThenPathAndOnlyThere) {
  testing::TempRuntimeDir tmp;
  testing::SearchPath path(tmp.path() / "path");
  const fs::path on_path = path.standin("python", "ffmpeg");
  EXPECT_EQ(find_program(tmp.path(), kFfmpegFolder, "ffmpeg"), on_path);
  // A file of the name that cannot be run (unpacked without its mode) is passed by.
  touch(tmp.path() / "bin" / "ffmpeg" / "ffmpeg-6" / "ffmpeg");
  EXPECT_EQ(find_program(tmp.path(), kFfmpegFolder, "ffmpeg"), on_path);
  touch(tmp.path() / "bin" / "ffmpeg" / "ffmpeg-7" / "bin" / "ffmpeg");
  // The execute bit makes this copy count, so it now wins over PATH while the one in ffmpeg-6 is
  // still passed by.
  fs::permissions(tmp.path() / "bin/ffmpeg/ffmpeg-7/bin/ffmpeg", fs::perms::owner_all);
  EXPECT_EQ(find_program(tmp.path(), kFfmpegFolder, "ffmpeg"), tmp.path() / "bin/ffmpeg/ffmpeg-7/bin/ffmpeg");
  // whisper's old name "main" is some other program on PATH.
  path.standin("python", kWhisperCliFallback);
  EXPECT_FALSE(find_program(tmp.path(), kWhisperFolder, kWhisperCliFallback));
  touch(tmp.path() / "bin" / "whisper" / "main");
  fs::permissions(tmp.path() / "bin/whisper/main", fs::perms::owner_all);
  EXPECT_EQ(find_program(tmp.path(), kWhisperFolder, kWhisperCliFallback), tmp.path() / "bin/whisper/main");
  // Programs of no folder, and folders that are not one plain name, are PATH's.
  touch(tmp.path() / "bin" / "nvidia-smi");
  // Two decoys, one straight in bin and one in another program's folder. An empty folder name must
  // not widen the search to either.
  touch(tmp.path() / "bin" / "llama" / "nvidia-smi");
  EXPECT_FALSE(find_program(tmp.path(), "", "nvidia-smi"));
  // Joined to a path, ".." would climb out of bin and "/tmp" would replace everything before it,
  // so such names skip the folder search.
  for (std::string_view folder : {".", "..", "llama/..", "/tmp"})
    EXPECT_EQ(find_program(tmp.path() / "bin" / "llama", folder, "ffmpeg"), on_path) << folder;
  EXPECT_FALSE(find_program(tmp.path(), kFfmpegFolder, "ffprobe"));
  // The text names the places in the order they are searched; without a folder only PATH is left.
  EXPECT_EQ(program_search_places(tmp.path(), kFfmpegFolder),
            (tmp.path() / "bin" / "ffmpeg").string() + " 아래, PATH(" + path.dir().string() + ")");
  EXPECT_EQ(program_search_places(tmp.path(), ""), "PATH(" + path.dir().string() + ")");
}

}  // namespace
}  // namespace qedrin::engines
