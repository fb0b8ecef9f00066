/*
 * Runs the file helpers against real files: renames and copies that do not replace, whole-file
 * reads, complete writes, path text checks and owner-only permissions. Tests on the fixture get a
 * fresh temporary folder, fill it through write() and look at the result through content(),
 * entries() and the file modes. A std::error_code is false on success, so EXPECT_FALSE around a
 * copy or rename means that it must work. The other tests need only a pipe, a device or plain
 * strings.
 */
#include "platform/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <random>
#include <thread>

#include "support/file_modes.h"

namespace qedrin::platform {
namespace {

namespace fs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random number keeps test processes running at the same time apart, since
    // create_directories accepts a folder that is already there.
    dir_ = fs::temp_directory_path() / ("qedrin-fs-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // A failed read turns into a marker text, so a comparison fails visibly instead of taking a
  // value from a failed result.
  static std::string content(const fs::path& p) { return read_file(p).value_or(std::string("<unreadable>")); }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }
  fs::path dir_;
};

TEST_F(FsTest, RenameNeverReplaces) {
  fs::path a = write("a", "new"), b = write("b", "old");
  EXPECT_EQ(rename_no_replace(a, b), std::errc::file_exists);
  EXPECT_EQ(content(b), "old");
  EXPECT_EQ(content(a), "new");

  fs::path c = dir_ / "c";
  EXPECT_FALSE(rename_no_replace(a, c));
  EXPECT_EQ(content(c), "new");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(rename_no_replace(dir_ / "missing", dir_ / "d"), std::errc::no_such_file_or_directory);
}

TEST_F(FsTest, CopyNeverReplacesAndLeavesNoTemporary) {
  std::string big(300000, 'x');
  // One odd byte gives the long run a position, so shifted or swapped blocks would show and not
  // only a wrong length.
  big[12345] = 'y';
  fs::path a = write("a", big), b = write("b", "old");
  EXPECT_EQ(copy_no_replace(a, b), std::errc::file_exists);
  EXPECT_EQ(content(b), "old");
  EXPECT_EQ(entries(), 2u);

  fs::path c = dir_ / "c";
  EXPECT_FALSE(copy_no_replace(a, c));
  EXPECT_EQ(content(c), big);
  EXPECT_EQ(content(a), big);  // the source stays
  EXPECT_EQ(entries(), 3u);
  EXPECT_TRUE(copy_no_replace(dir_ / "missing", dir_ / "e"));
  EXPECT_TRUE(copy_no_replace(dir_, dir_ / "e"));  // a folder is not copied
  // Still a, b and c: neither failed copy left "e" or a temporary behind.
  EXPECT_EQ(entries(), 3u);
}

TEST_F(FsTest, CopyAcrossFileSystems) {
  // /dev/shm is a separate file system on Linux; skip where it is not there.
  fs::path other = "/dev/shm";
  if (!fs::is_directory(other)) GTEST_SKIP();
  fs::path target = other / ("qedrin-fs-" + std::to_string(std::random_device{}()));
  fs::path a = write("a", "bytes");
  std::error_code rc = rename_no_replace(a, target);
  // The rename succeeds when the temporary folder is itself on this file system. Otherwise the
  // cross-device error is the caller's sign to copy instead, and both ways must end with the same
  // bytes at the target.
  if (rc) {
    EXPECT_EQ(rc, std::errc::cross_device_link);
    EXPECT_FALSE(copy_no_replace(a, target));
  }
  EXPECT_EQ(content(target), "bytes");
  // The target lies outside dir_, so TearDown would not remove it.
  fs::remove(target);
}

TEST_F(FsTest, ReadFile) {
  // The explicit length 3 keeps the leading NUL; taken as a C string, this content would be empty.
  EXPECT_EQ(content(write("a", std::string("\0\x01\xff", 3))), std::string("\0\x01\xff", 3));
  EXPECT_EQ(content(write("empty", "")), "");
  auto missing = read_file(dir_ / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().empty());
  EXPECT_FALSE(read_file(dir_).ok());

  // The byte form holds the same bytes; a file whose size the system does not
  // report (procfs says 0) is still read to its end.
  const std::string big(200000, 'x');
  auto bytes = read_file_bytes(write("big", big));
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), big);
  auto status = read_file("/proc/self/status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_NE(status->find("VmRSS"), std::string::npos);
  EXPECT_FALSE(read_file_bytes(dir_ / "missing").ok());
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  // The mask leaves at most 07777, so 0xFFFF cannot equal a real mode and a failed stat fails the
  // comparison.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFF;
}

// A pipe takes 64 KiB at a time: a megabyte arrives whole only when the
// short writes are carried on. A full disk says so through errno.
TEST(WriteAll, CarriesOnAfterShortWritesAndSaysWhyItFailed) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string bytes(1 << 20, 'x');
  std::string got;
  // The pipe has to be drained while write_all runs, or the write would block for good once the
  // pipe is full.
  std::thread reader([&] {
    char buf[4096];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_TRUE(write_all(p[1], bytes));
  ::close(p[1]);
  // The writing end is closed before this join, because read returns 0 only when no writer is
  // left.
  reader.join();
  ::close(p[0]);
  EXPECT_EQ(got.size(), bytes.size());

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // Cleared first, so the ENOSPC below can only come from this write.
  errno = 0;
  EXPECT_FALSE(write_all(full, "기록"));
  EXPECT_EQ(errno, ENOSPC);
  ::close(full);
}

TEST(PathFromText, RefusesOnlyNul) {
  using namespace std::string_literals;
  // The s suffix keeps the full length: without it "/inbox\0/x" would end at "/inbox" and be
  // accepted.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"/녹음/inbox", true},  {"", true},     {"a\\b:c*?", true},
      {"/inbox\0/x"s, false}, {"\0"s, false}, {"/inbox/x\0"s, false},
  };
  for (const Case& c : cases) {
    auto p = path_from_text(c.text);
    ASSERT_EQ(p.ok(), c.ok) << c.text;
    if (p.ok()) {
      EXPECT_EQ(p->string(), c.text);
    } else {
      EXPECT_EQ(p.error(), kNulInPath);
    }
  }
}

TEST_F(FsTest, ACopyIsPrivateAndALinkIsNotCopied) {
  qedrin::testing::UsualUmask usual;
  fs::path shared = write("shared", "bytes");
  ::chmod(shared.c_str(), 0644);
  EXPECT_FALSE(copy_no_replace(shared, dir_ / "copy"));
  EXPECT_EQ(content(dir_ / "copy"), "bytes");
  EXPECT_EQ(qedrin::testing::mode_of(dir_ / "copy"), 0600u);

  fs::create_symlink(shared, dir_ / "link");
  // The link leads to a readable file that was copied a moment ago, so the refusal is about the
  // link itself.
  EXPECT_TRUE(copy_no_replace(dir_ / "link", dir_ / "through-link"));
  EXPECT_FALSE(fs::exists(dir_ / "through-link"));
}

TEST_F(FsTest, PrivateFolderAndFiles) {
  // With 022 a plain create_directories gives 0755, whatever umask the tests were started with.
  // The umask belongs to the whole process, so the old one is put back at the end.
  const ::mode_t old = ::umask(022);
  fs::path shared = dir_ / "shared";
  fs::create_directories(shared);
  fs::path deep = shared / "a" / "b";
  EXPECT_FALSE(create_private_folder(deep));
  EXPECT_EQ(mode_of(shared), 0755u);  // there already: left alone
  EXPECT_EQ(mode_of(shared / "a"), 0700u);
  EXPECT_EQ(mode_of(deep), 0700u);
  EXPECT_FALSE(create_private_folder(deep));  // a second time: nothing to do

  fs::path f = write("data", "x");
  ::chmod(f.c_str(), 0664);
  EXPECT_FALSE(keep_private(f));
  EXPECT_EQ(mode_of(f), 0600u);
  ::chmod(f.c_str(), 0400);
  // Only group and other access is taken away: 0664 became 0600, but 0400 does not gain the
  // owner's write bit.
  EXPECT_FALSE(keep_private(f));
  EXPECT_EQ(mode_of(f), 0400u);
  EXPECT_FALSE(keep_private(dir_ / "missing"));
  ::umask(old);
}

}  // namespace
}  // namespace qedrin::platform
