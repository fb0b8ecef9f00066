/*
 * Writes small files and checks how ContentCheck tells equal content from different content. A
 * file first gets a fingerprint from of(), and same_bytes then compares two paths with their
 * fingerprints.
 */
#include "intake/content_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "support/temp_runtime_dir.h"

namespace qedrin::intake::filing {
namespace {

namespace fs = std::filesystem;

class ContentCheckTest : public ::testing::Test {
 protected:
  qedrin::testing::TempRuntimeDir dir_;
  ContentCheck check_;

  std::string put(const std::string& name, const std::string& bytes) {
    const fs::path p = dir_.path() / name;
    // The temporary stream is closed at the end of this statement, so the bytes are written before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  bool same(const std::string& a, const std::string& b) {
    auto fa = check_.of(a);
    auto fb = check_.of(b);
    // A file without a fingerprint is never the same as another, and the pointers are followed
    // only when both exist.
    return fa && fb && ContentCheck::same_bytes(a, *fa, b, *fb);
  }
};

TEST_F(ContentCheckTest, OnlyEqualBytesAreTheSame) {
  // 64 KiB shared by most rows. "tail" has equal size and an equal start, so only a comparison of
  // the remaining bytes can tell it apart.
  const std::string head(64 * 1024, 'h');
  const std::string a = put("a", head + "one");
  struct Case {
    const char* name;
    std::string bytes;
    bool same;
  } cases[] = {
      {"copy", head + "one", true},
      {"tail", head + "two", false},  // past the hashed start
      {"longer", head + "one!", false},
      {"start", "x" + head.substr(1) + "one", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(same(a, put(c.name, c.bytes)), c.same) << c.name;
  EXPECT_TRUE(same(put("e1", ""), put("e2", "")));
}

TEST_F(ContentCheckTest, AMovedFileIsKnownUnderItsNewNameOnly) {
  const std::string from = put("from", "bytes");
  const auto before = check_.of(from);
  ASSERT_TRUE(before);
  const std::string to = (dir_.path() / "to").string();
  fs::rename(from, to);
  // Told after the rename on disk, when the new name already leads to the file.
  check_.moved(from, to);
  EXPECT_FALSE(check_.of(from)) << "a name that is gone still answered";
  const auto after = check_.of(to);
  ASSERT_TRUE(after);
  // A rename within one folder keeps the inode, so the fingerprint should carry over unchanged.
  EXPECT_EQ(after->ino, before->ino);
  EXPECT_EQ(after->head, before->head);
}

TEST_F(ContentCheckTest, NoFingerprintForWhatIsNoReadableFile) {
  fs::create_directories(dir_.path() / "folder");
  const std::string pipe = (dir_.path() / "pipe").string();
  // Opening a pipe for reading normally blocks until a writer comes, so a plain open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_FALSE(check_.of((dir_.path() / "folder").string()));
  EXPECT_FALSE(check_.of(pipe));  // and no wait for a writer
  EXPECT_FALSE(check_.of((dir_.path() / "missing").string()));
}

}  // namespace
}  // namespace qedrin::intake::filing
