/*
 * Checks how a range header becomes a span of bytes, how a file extension becomes a media type,
 * and which percent-encoded paths resolve to a file. The path tests lay out a real tree in the
 * fixture's runtime directory, turn folders into a scope with folder_scope, and hand escaped
 * absolute paths to resolve_local_file, which yields a ResolvedFile or a LocalFileError with a
 * status.
 */
#include "shell/local_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_runtime_dir.h"

namespace qedrin::shell {
namespace {
namespace fs = std::filesystem;

TEST(Range, TableOfHeaders) {
  struct Case {
    const char* header;
    std::uint64_t size;
    ByteRange::Kind kind;
    // Both ends are inclusive: the last 10 of 100 bytes are 90 to 99. Rows that are not partial
    // hold zeros here, which the loop does not compare.
    std::uint64_t first, last;
  };
  const Case cases[] = {
      {"", 100, ByteRange::whole, 0, 0},
      {"bytes=0-9", 100, ByteRange::partial, 0, 9},
      {"bytes=90-", 100, ByteRange::partial, 90, 99},
      {"bytes=-10", 100, ByteRange::partial, 90, 99},
      {"bytes=-500", 100, ByteRange::partial, 0, 99},
      {"bytes=50-5000", 100, ByteRange::partial, 50, 99},
      {"bytes=99-99", 100, ByteRange::partial, 99, 99},
      {"bytes=100-", 100, ByteRange::unsatisfiable, 0, 0},
      {"bytes=100-200", 100, ByteRange::unsatisfiable, 0, 0},
      {"bytes=-0", 100, ByteRange::unsatisfiable, 0, 0},
      {"bytes=0-", 0, ByteRange::unsatisfiable, 0, 0},
      {"bytes=9-0", 100, ByteRange::whole, 0, 0},      // bad syntax is ignored
      {"bytes=0-1,5-6", 100, ByteRange::whole, 0, 0},  // several ranges: whole file
      {"items=0-1", 100, ByteRange::whole, 0, 0},
      {"bytes=a-b", 100, ByteRange::whole, 0, 0},
      {"bytes=0-", 1000, ByteRange::partial, 0, 255},  // cut to the cap
  };
  for (const auto& c : cases) {
    // The cap of 256 bytes touches just the last row, where 0 to 999 becomes 0 to 255; the other
    // files have at most 100 bytes.
    const auto r = parse_range(c.header, c.size, 256);
    EXPECT_EQ(r.kind, c.kind) << c.header;
    if (c.kind == ByteRange::partial) {
      EXPECT_EQ(r.first, c.first) << c.header;
      EXPECT_EQ(r.last, c.last) << c.header;
    }
  }
}

TEST(Mime, ByExtension) {
  EXPECT_EQ(mime_for_path("/a/b.WAV"), "audio/wav");
  EXPECT_EQ(mime_for_path("/a/b.opus"), "audio/ogg");
  EXPECT_EQ(mime_for_path("/a/b.m4a"), "audio/mp4");
  EXPECT_EQ(mime_for_path("/a/b"), "application/octet-stream");
}

// Escapes the slash too, so "/a b" becomes "%2Fa%20b". The unsigned char keeps the bytes of a
// UTF-8 name non-negative, as std::isalnum requires.
std::string encode(const fs::path& p) {
  std::string out;
  for (unsigned char c : p.string()) {
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_')
      out += static_cast<char>(c);
    else {
      // Room for "%2F" and the terminating null.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class LocalFileScope : public qedrin::testing::RuntimeDirTest {};

TEST_F(LocalFileScope, ServesOnlyFilesInsideTheFolders) {
  const auto root = runtime_.path();
  const auto inside = runtime_.write_file("recordings/통화 1.wav", "RIFF");
  runtime_.write_file("recordings/sub/b.wav", "RIFF");
  const auto outside = runtime_.write_file("secret.db", "x");
  runtime_.write_file("recordings2/c.wav", "x");
  // The link's own path lies in the scope while its target does not, so comparing the unresolved
  // path alone would serve secret.db.
  fs::create_symlink(outside, root / "recordings" / "link.wav");
  const auto scope = folder_scope({root / "recordings"});

  struct Case {
    std::string encoded;
    int status;  // 0 = served
  };
  const Case cases[] = {
      {encode(inside), 0},
      {encode(root / "recordings/sub/b.wav"), 0},
      {encode(outside), 403},
      {encode(root / "recordings2/c.wav"), 403},        // a sibling whose name starts alike
      {encode(root / "recordings/../secret.db"), 403},  // ".." trick
      {encode(root / "recordings/sub/../../secret.db"), 403},
      {encode(root / "recordings/link.wav"), 403},  // a link leading out
      {encode(root / "recordings"), 403},           // the folder itself
      {encode(root / "recordings/missing.wav"), 404},
      {"recordings%2Fa.wav", 400},  // relative
      {encode(root) + "%00.wav", 400},
      {"%2Fa%2", 400},
      {"", 400},
  };
  for (const auto& c : cases) {
    const auto r = resolve_local_file(c.encoded, scope);
    if (c.status == 0) {
      // The message is evaluated only when the assertion fails, so std::get does not throw for a
      // served file.
      ASSERT_TRUE(std::holds_alternative<ResolvedFile>(r)) << c.encoded << ": " << std::get<LocalFileError>(r).message;
      EXPECT_EQ(std::get<ResolvedFile>(r).size, 4u);
    } else {
      ASSERT_TRUE(std::holds_alternative<LocalFileError>(r)) << c.encoded;
      EXPECT_EQ(std::get<LocalFileError>(r).status, c.status) << c.encoded;
    }
  }
}

// The scope is made before the file is written, so it must not depend on which folders existed at
// that moment.
TEST_F(LocalFileScope, FolderCreatedAfterStartJoinsTheScope) {
  const auto scope = folder_scope({runtime_.path() / "archive"});
  const auto file = runtime_.write_file("archive/2024/a.wav", "RIFF");
  EXPECT_TRUE(std::holds_alternative<ResolvedFile>(resolve_local_file(encode(file), scope)));
}

}  // namespace
}  // namespace qedrin::shell
