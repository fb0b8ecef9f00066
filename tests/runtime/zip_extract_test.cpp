/*
 * Builds small ZIP archives with libzip, unpacks them through extract_zip or
 * download_runtime_body, and checks the resulting tree, its modes, the completion state and the
 * reported stages. make_zip stores payloads uncompressed, so a test can alter a name or a payload
 * in the finished file by replacing bytes. The download tests add a loopback HTTP server and a
 * Recorder, and tell from requests and stages which steps ran. The last test runs the disabled one
 * under a tracer and reads the order of opens, flushes and unlinks from its system calls.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include "runtime/downloader.h"
#include "runtime/loopback_http.h"
#include "runtime/runtime_fixture.h"
#include "support/file_modes.h"
#include "support/self_trace.h"

namespace qedrin::runtime {
namespace {
namespace fs = std::filesystem;
using namespace qedrin::testing;

struct Entry {
  std::string name;
  std::string content;
  // The file type bits count too: make_zip adds a directory for S_IFDIR and a data entry for
  // anything else, so a symlink's content is its target path.
  mode_t mode = S_IFREG | 0644;
};

// A failed ASSERT in here leaves only this helper; the calling test runs on.
void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int e = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &e);
  ASSERT_NE(z, nullptr);
  for (const auto& en : entries) {
    zip_int64_t idx;
    if (S_ISDIR(en.mode)) {
      idx = zip_dir_add(z, en.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      // The last argument hands the copy to libzip, which releases it with free(), so it has to
      // come from malloc, as strdup's does.
      zip_source_t* src = zip_source_buffer(z, strdup(en.content.c_str()), en.content.size(), 1);
      idx = zip_file_add(z, en.name.c_str(), src, ZIP_FL_ENC_RAW);
      // Stored data stands in the archive as it is, which lets the tests find "SECOND-PAYLOAD" or
      // "engine" in the file and replace it.
      zip_set_file_compression(z, static_cast<zip_uint64_t>(idx), ZIP_CM_STORE, 0);
    }
    ASSERT_GE(idx, 0) << en.name;
    // For Unix the mode sits in the upper 16 bits: S_IFREG | 0755 is 0x81ED and is written as
    // 0x81ED0000.
    zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(idx), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(en.mode) << 16);
  }
  ASSERT_EQ(zip_close(z), 0);
}

// Replaces every occurrence of `from` in the file by `to` (same length).
void patch_bytes(const fs::path& path, const std::string& from, const std::string& to) {
  std::string data = read_file(path);
  // A ZIP holds each name twice, in the local header and in the central directory, so both copies
  // have to change alike. Equal length keeps the recorded offsets and name lengths right.
  for (size_t pos = data.find(from); pos != std::string::npos; pos = data.find(from, pos + 1))
    data.replace(pos, from.size(), to);
  write_file(path, data);
}

TEST(ExtractZip, KeepsEntriesInsideTheTarget) {
  ScratchDir dir;
  const fs::path zip = dir.path() / "tmp" / "a.zip";
  fs::create_directories(zip.parent_path());
  make_zip(zip, {
                    {"../evil.txt", "x"},
                    {"/abs.txt", "x"},
                    {"C:/drive.txt", "x"},
                    {"sub/dir/", "", S_IFDIR | 0755},
                    {"ok/../../up.txt", "x"},
                    {"..\\back-climb.txt", "x"},
                    {"win\\style\\name.txt", "backslashes"},
                    {"./dot/./file.txt", "dots"},
                    {"bin/tool", "#!/bin/sh\n", S_IFREG | 0755},
                    {"bin/data", "plain", S_IFREG | 0644},
                    {"link", "/etc/passwd", S_IFLNK | 0777},
                    {"nulXname.txt", "x"},
                });
  // The explicit length 8 keeps the embedded NUL; without it the string would end after "nul" and
  // no longer match the length of "nulXname".
  patch_bytes(zip, "nulXname", std::string("nul\0name", 8));  // libzip would read it as "nul name.txt"
  const fs::path target = dir.path() / "rt" / "bin" / "eng";
  Status st = ok_status();
  {
    qedrin::testing::UsualUmask usual;
    st = extract_zip(zip, target);
  }
  // Entries that may not be unpacked are left out without failing the archive, so the good ones
  // beside them still arrive.
  ASSERT_TRUE(st.ok()) << st.error();

  EXPECT_TRUE(fs::is_directory(target / "sub" / "dir"));
  // Unpacked into the runtime folder: its owner's alone, whatever the archive says.
  using qedrin::testing::mode_of;
  // Both results are the archived mode with the group and other bits cleared: 0755 gives 0700,
  // 0644 gives 0600.
  EXPECT_EQ(mode_of(target / "bin/tool"), 0700u);
  EXPECT_EQ(mode_of(target / "bin/data"), 0600u);
  for (const fs::path& folder : {dir.path() / "rt", target, target / "sub", target / "sub/dir", target / "bin"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(read_file(target / "win" / "style" / "name.txt"), "backslashes");
  EXPECT_EQ(read_file(target / "dot" / "file.txt"), "dots");
  // symlink_status looks at the link itself; a plain exists would follow it and report on the
  // link's target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link")));
  EXPECT_FALSE(fs::exists(target / "nul"));
  EXPECT_FALSE(fs::exists(target / "nul name.txt"));
  // Nothing escaped: the only things beside the target's tree are the archive.
  std::vector<std::string> outside;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    auto rel = fs::relative(e.path(), dir.path()).string();
    // rfind(prefix, 0) == 0 means "starts with". An escaped "../evil.txt" would land at
    // rt/bin/evil.txt, which matches none of these and is reported.
    if (rel.rfind("rt/bin/eng", 0) == 0 || rel == "rt" || rel == "rt/bin" || rel.rfind("tmp", 0) == 0) continue;
    outside.push_back(rel);
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty
  // vector.
  EXPECT_TRUE(outside.empty()) << outside.front();
  for (const char* n : {"evil.txt", "abs.txt", "up.txt", "back-climb.txt", "drive.txt", "nul.txt"})
    EXPECT_FALSE(fs::exists(target / n)) << n;
  EXPECT_TRUE(extraction_complete(target));
}

TEST(ExtractZip, UnreadableArchivesAreReported) {
  ScratchDir dir;
  write_file(dir.path() / "junk.zip", "not a zip at all");
  auto st = extract_zip(dir.path() / "junk.zip", dir.path() / "out");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().rfind("압축 열기 실패: ", 0), 0u);
  EXPECT_FALSE(extract_zip(dir.path() / "missing.zip", dir.path() / "out").ok());
}

// An archive whose second entry is damaged: the first file is written, the
// unpacking fails, and the folder must not count as installed afterwards.
TEST(ExtractZip, HalfFinishedUnpackingIsDoneAgain) {
  ScratchDir dir;
  LoopbackHttp http;
  const fs::path good = dir.path() / "good.zip";
  make_zip(good, {{"first.txt", "first"}, {"second.txt", "SECOND-PAYLOAD"}});
  const std::string good_bytes = read_file(good);
  std::string bad_bytes = good_bytes;
  // Both texts have 14 characters, so the archive's layout stays intact, but the CRC recorded for
  // the second entry no longer fits its data.
  bad_bytes.replace(bad_bytes.find("SECOND-PAYLOAD"), 14, "SECOND-DAMAGED");

  const fs::path root = dir.path() / "rt";
  write_file(root / "tmp" / "eng.zip", bad_bytes);
  auto st = extract_zip(root / "tmp" / "eng.zip", root / "bin" / "eng");
  ASSERT_FALSE(st.ok());
  // Shows that the unpacking got part of the way, so the next check is about a half-filled folder
  // and not an untouched one.
  ASSERT_TRUE(fs::exists(root / "bin" / "eng" / "first.txt"));
  EXPECT_FALSE(extraction_complete(root / "bin" / "eng"));

  // The next run finds the archive (now the right one) installed and unpacks again.
  write_file(root / "tmp" / "eng.zip", good_bytes);
  Recorder rec;
  // The digest is that of the good archive now lying in tmp, so no download is needed.
  DownloadItem item{
      "eng", "엔진", http.url("/eng.zip"), "tmp/eng.zip", sha_hex(good_bytes), "zip", std::string("bin/eng")};
  ASSERT_TRUE(download_runtime_body({item}, root, DownloadContext{rec.fn(), nullptr, {}}).ok());
  // The folder already holds first.txt, yet it is unpacked again: an incomplete extraction
  // outweighs the presence of files.
  EXPECT_EQ(rec.stages(), (std::vector<std::string>{"extract#0", "done#0"}));
  EXPECT_EQ(read_file(root / "bin" / "eng" / "second.txt"), "SECOND-PAYLOAD");
  EXPECT_TRUE(extraction_complete(root / "bin" / "eng"));
  EXPECT_TRUE(http.requests().empty());
}

TEST(ExtractZip, InstalledArchiveUnpacksOnlyIntoAnEmptyFolder) {
  ScratchDir dir;
  LoopbackHttp http;
  const fs::path root = dir.path() / "rt";
  fs::create_directories(root / "tmp");
  make_zip(root / "tmp" / "eng.zip", {{"eng.bin", "engine"}});
  const std::string bytes = read_file(root / "tmp" / "eng.zip");
  DownloadItem item{"eng", "엔진", http.url("/eng.zip"), "tmp/eng.zip", sha_hex(bytes), "zip", std::string("bin/eng")};
  struct Case {
    const char* name;
    bool make_folder;
    bool put_file;
    std::vector<std::string> stages;
  };
  const Case cases[] = {
      {"missing folder", false, false, {"extract#0", "done#0"}},
      {"empty folder", true, false, {"extract#0", "done#0"}},
      {"folder with a file", true, true, {"done#0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case unpacked, which would otherwise count as installed.
    fs::remove_all(root / "bin");
    if (c.make_folder) fs::create_directories(root / "bin" / "eng");
    // This file is not in the archive: any content at all keeps the folder from being unpacked
    // into.
    if (c.put_file) write_file(root / "bin" / "eng" / "other", "x");
    Recorder rec;
    ASSERT_TRUE(download_runtime_body({item}, root, DownloadContext{rec.fn(), nullptr, {}}).ok());
    EXPECT_EQ(rec.stages(), c.stages);
    // The message speaks of the archive, which was in place each time, so it is the same whether
    // or not the folder had to be unpacked.
    EXPECT_EQ(rec.of_stage("done").at(0)["message"], "이미 설치됨");
  }
  EXPECT_TRUE(http.requests().empty());
}

TEST(ExtractZip, DownloadedArchiveIsVerifiedBeforeUnpacking) {
  ScratchDir dir;
  LoopbackHttp http;
  const fs::path good = dir.path() / "good.zip";
  make_zip(good, {{"eng.bin", "engine"}});
  const std::string bytes = read_file(good);
  std::string evil = bytes;
  // The entry's name "eng.bin" does not contain "engine", so the first match is the payload.
  evil.replace(evil.find("engine"), 6, "evil!!");
  http.route("/eng.zip", Route{evil});
  const fs::path root = dir.path() / "rt";
  Recorder rec;
  // The digest belongs to the good archive, while the server hands out the altered one.
  DownloadItem item{"eng", "엔진", http.url("/eng.zip"), "tmp/eng.zip", sha_hex(bytes), "zip", std::string("bin/eng")};
  auto st = download_runtime_body({item}, root, DownloadContext{rec.fn(), nullptr, {}});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "엔진 무결성 검증 실패(sha256 불일치)");
  EXPECT_FALSE(fs::exists(root / "bin" / "eng"));
  EXPECT_TRUE(rec.of_stage("extract").empty());

  http.route("/eng.zip", Route{bytes});
  Recorder ok;
  ASSERT_TRUE(download_runtime_body({item}, root, DownloadContext{ok.fn(), nullptr, {}}).ok());
  EXPECT_EQ(ok.stages(), (std::vector<std::string>{"verify#0", "extract#0", "done#0"}));
  EXPECT_EQ(read_file(root / "bin" / "eng" / "eng.bin"), "engine");
  EXPECT_TRUE(fs::exists(root / "tmp" / "eng.zip"));  // kept for the next run
}

// Run under a tracer by the test below.
TEST(ExtractZipTraced, DISABLED_Unpack) {
  // Without the work folder there is no archive to unpack, so running the disabled tests by hand
  // skips this one.
  const char* work = std::getenv(kTraceWorkEnv);
  if (!work) GTEST_SKIP();
  ASSERT_TRUE(extract_zip(fs::path(work) / "eng.zip", fs::path(work) / "bin" / "eng").ok());
}

TEST(ExtractZip, FilesAndFoldersReachTheDiskBeforeTheMarkerGoes) {
  ScratchDir dir;
  const fs::path work = fs::canonical(dir.path());  // as the trace names it
  make_zip(work / "eng.zip", {{"top.bin", "top"}, {"lib/", "", S_IFDIR | 0755}, {"lib/deep/x.so", "deep"}});
  std::string why;
  auto calls = trace_test("ExtractZipTraced.DISABLED_Unpack", work, why);
  if (!calls) GTEST_SKIP() << why;
  const fs::path target = work / "bin" / "eng";
  const std::string marker = extraction_marker(target).string();
  // Index of the first flush of p at or after from. The comparisons below rely on a search without
  // a match not yielding an index below calls->size().
  auto flush_of = [&](const fs::path& p, std::size_t from = 0) {
    return first_call(*calls, from, [&](const TracedCall& c) { return c.is_flush() && c.fd_path() == p.string(); });
  };
  auto opened = [&](const fs::path& p) {
    return first_call(*calls, 0, [&](const TracedCall& c) {
      auto q = c.quoted();
      return c.name.rfind("open", 0) == 0 && !q.empty() && q[0] == p.string();
    });
  };
  const std::size_t made = opened(marker);
  // Searching from the marker's creation keeps an earlier unlink of the same path from being taken
  // for its removal.
  const std::size_t removed = first_call(*calls, made, [&](const TracedCall& c) {
    auto q = c.quoted();
    return c.name.rfind("unlink", 0) == 0 && !q.empty() && q[0] == marker;
  });
  ASSERT_LT(removed, calls->size()) << "the marker was never removed";
  const std::size_t first_file = opened(target / "top.bin");
  EXPECT_LT(flush_of(marker, made), first_file) << "the marker is on disk before the first file";
  EXPECT_LT(flush_of(target.parent_path(), made), first_file) << "and so is its name";
  // Once the marker is gone the folder counts as complete, so contents and directory entries must
  // be on disk by then, or a crash could leave a damaged folder that passes as installed.
  for (const fs::path& p : {target / "top.bin", target / "lib/deep/x.so", target, target / "lib", target / "lib/deep"})
    EXPECT_LT(flush_of(p, made), removed) << p;
  // The marker's name lives in the parent folder; unless that is flushed again, a crash could
  // bring the marker back.
  EXPECT_LT(flush_of(target.parent_path(), removed), calls->size()) << "the removal is flushed too";
}

}  // namespace
}  // namespace qedrin::runtime
