/*
 * Builds small folder trees and checks which entries the runtime lists, how long a cached list is
 * served, and which paths deletion accepts. Listing and deletion are tied together: a path can be
 * deleted if it names a listed entry, and a successful deletion empties the cache. The retry test
 * swaps in its own remover and pause function, so locked files are imitated without a real lock or
 * real waiting.
 */
#include "runtime/runtime_files.h"

#include <gtest/gtest.h>

#include "runtime/runtime_fixture.h"

namespace qedrin::runtime {
namespace {
namespace fs = std::filesystem;
using namespace qedrin::testing;

class RuntimeFilesTest : public ::testing::Test {
 protected:
  // The cache is shared by the whole process, so it is emptied on both sides of a test to keep one
  // test's list from answering another.
  void SetUp() override { invalidate_downloaded_files_cache(); }
  void TearDown() override { invalidate_downloaded_files_cache(); }
  ScratchDir dir;
  fs::path root() const { return dir.path(); }
  // The byte count matters more than the content, because the listing tests compare sizes.
  void put(const std::string& rel, size_t bytes) { write_file(root() / rel, std::string(bytes, 'x')); }
};

// A models file and a tmp file are listed singly, while a folder under bin is one entry with the
// size of its whole tree. The nested model, the stray file in bin, the job folder in tmp and what
// lies outside these three sections must not appear.
TEST_F(RuntimeFilesTest, ListsSectionsWithLabelsAndSizes) {
  put("models/a.gguf", 1048576);
  put("models/nested/ignored.gguf", 10);
  put("bin/llama/llama-server", 1048576);
  put("bin/llama/sub/x", 1048576);
  put("bin/llama/sub/deeper/y", 1048576);
  fs::create_directory_symlink("..", root() / "bin/llama/sub/loop");  // must not walk forever
  put("bin/python/python3", 524288);
  put("bin/stray.txt", 5);
  put("tmp/get-pip.py", 524288);
  put("tmp/job-1-0/input.wav", 100);
  put("archive.db", 100);
  put("scripts/diarize.py", 100);

  auto files = list_runtime_files(root());
  std::vector<std::string> sections;
  for (const auto& f : files) sections.push_back(f.path_rel.substr(0, f.path_rel.find('/')));
  EXPECT_EQ(sections, (std::vector<std::string>{"models", "bin", "bin", "tmp"}));

  // A missing entry is reported as a failure but still returns a default one, so the remaining
  // checks run too.
  auto find = [&](const std::string& rel) {
    for (const auto& f : files)
      if (f.path_rel == rel) return f;
    ADD_FAILURE() << rel << " not listed";
    return DownloadedFile{};
  };
  auto model = find("models/a.gguf");
  EXPECT_EQ(model.label, "a.gguf");
  EXPECT_EQ(model.kind, "model");
  EXPECT_DOUBLE_EQ(model.size_mb, 1.0);
  auto llama = find("bin/llama");
  EXPECT_EQ(llama.label, "llama.cpp 엔진 (요약·Qwen3-ASR 실행)");
  EXPECT_EQ(llama.kind, "engine");
  // Three files of 1048576 bytes at three depths make 3.0. The loop link points back to bin/llama,
  // so following it would count them again.
  EXPECT_DOUBLE_EQ(llama.size_mb, 3.0);
  EXPECT_EQ(find("bin/python").label, "python 엔진");
  auto pip = find("tmp/get-pip.py");
  EXPECT_EQ(pip.label, "get-pip.py (설치 후 남은 임시파일)");
  EXPECT_EQ(pip.kind, "temp");
  EXPECT_DOUBLE_EQ(pip.size_mb, 0.5);

  // ordered_json keeps insertion order, so the keys come out in the order in which the conversion
  // wrote them.
  nlohmann::ordered_json j = model;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path_rel", "label", "kind", "size_mb"}));
}

TEST_F(RuntimeFilesTest, EngineLabelsByFolderName) {
  // The match is case-sensitive: "whisper" gets its own description, "Whisper" the general label
  // made from the folder name. The file system must tell the two names apart.
  for (const char* name : {"ffmpeg", "whisper", "Whisper"}) put(std::string("bin/") + name + "/f", 1);
  std::map<std::string, std::string> labels;
  for (const auto& f : list_runtime_files(root())) labels[f.path_rel] = f.label;
  EXPECT_EQ(labels["bin/ffmpeg"], "ffmpeg 엔진 (오디오 변환)");
  EXPECT_EQ(labels["bin/whisper"], "Whisper 엔진 (자막 생성)");
  EXPECT_EQ(labels["bin/Whisper"], "Whisper 엔진");
}

TEST_F(RuntimeFilesTest, MissingFolderListsNothing) {
  EXPECT_TRUE(list_runtime_files(root() / "absent").empty());
  EXPECT_TRUE(nlohmann::ordered_json(list_runtime_files(root())).empty());
}

// The counts trace the cache: b stays unseen until a forced listing gives 2, and c stays unseen
// until a deletion empties the cache, which gives 3.
TEST_F(RuntimeFilesTest, CacheServesUntilForcedOrDeleted) {
  put("models/a.gguf", 10);
  EXPECT_EQ(list_downloaded_files(false, root()).size(), 1u);
  put("models/b.gguf", 10);
  EXPECT_EQ(list_downloaded_files(false, root()).size(), 1u);
  EXPECT_EQ(list_downloaded_files(true, root()).size(), 2u);
  put("models/c.gguf", 10);
  EXPECT_EQ(list_downloaded_files(false, root()).size(), 2u);
  ASSERT_TRUE(delete_downloaded_file("models/gone.gguf", root()).ok());  // already gone: still empties it
  EXPECT_EQ(list_downloaded_files(false, root()).size(), 3u);
  // A backslash works as a separator here, and removing a leaves b and c.
  ASSERT_TRUE(delete_downloaded_file("models\\a.gguf", root()).ok());
  EXPECT_FALSE(fs::exists(root() / "models/a.gguf"));
  EXPECT_EQ(list_downloaded_files(false, root()).size(), 2u);
}

TEST_F(RuntimeFilesTest, DeletesOnlyListedEntries) {
  put("archive.db", 10);
  put("archive/recordings/2024/a.m4a", 10);
  put("scripts/diarize.py", 10);
  put("models/a.gguf", 10);
  put("tmp/job-1-0/input.wav", 10);
  put("bin/llama/llama-server", 10);
  // Several of these name things that exist, such as archive.db, the models folder and a file
  // inside bin/llama, so being present is not enough. An empty path part is refused as well:
  // models//a.gguf fails although models/a.gguf is listed.
  const char* refused[] = {"",
                           "/etc/passwd",
                           "C:/x",
                           "models/../archive.db",
                           "models//a.gguf",
                           "models/",
                           "archive.db",
                           ".",
                           "./.",
                           "models",
                           "bin",
                           "scripts/diarize.py",
                           "archive/recordings/2024/a.m4a",
                           "bin/llama/llama-server",
                           "tmp/job-1-0",
                           "models/a.gguf/x"};
  for (const char* p : refused) {
    SCOPED_TRACE(p);
    auto st = delete_downloaded_file(p, root());
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), "잘못된 경로입니다");
  }
  for (const char* rel : {"archive.db", "archive/recordings/2024/a.m4a", "scripts/diarize.py", "models/a.gguf",
                          "tmp/job-1-0/input.wav", "bin/llama/llama-server"})
    EXPECT_TRUE(fs::exists(root() / rel)) << rel;

  // A single dot inside the path is dropped, so this means bin/llama. The engine goes as a whole
  // folder, and its parent stays.
  ASSERT_TRUE(delete_downloaded_file("bin/./llama", root()).ok());
  EXPECT_FALSE(fs::exists(root() / "bin/llama"));
  EXPECT_TRUE(fs::is_directory(root() / "bin"));
}

TEST_F(RuntimeFilesTest, DeletionRetriesWithPauses) {
  struct Case {
    const char* name;
    int failures;
    bool ok;
    size_t pauses;
  };
  // Two failures mean success on the third call, after two pauses. With 99 failures the deletion
  // gives up after five calls and four pauses, as no pause follows the last try.
  const Case cases[] = {{"frees up on the third try", 2, true, 2}, {"stays locked", 99, false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put("models/locked.gguf", 10);
    int calls = 0;
    std::vector<std::chrono::milliseconds> pauses;
    // Fails the first c.failures calls, then really removes the file, so the check on disk at the
    // end holds for both cases.
    Remover remover = [&](const fs::path& p) {
      if (++calls <= c.failures) return std::make_error_code(std::errc::device_or_resource_busy);
      return remove_path(p);
    };
    // Moving the folder away while listing leaves an empty list in the cache although the file
    // exists. A count of 0 after the failed deletion then proves that the cache was kept, since a
    // fresh listing would give 1.
    fs::rename(root() / "models", root() / "models.away");
    list_downloaded_files(true, root());  // caches an empty list
    fs::rename(root() / "models.away", root() / "models");
    auto st = delete_downloaded_file("models/locked.gguf", root(), remover,
                                     [&](std::chrono::milliseconds d) { pauses.push_back(d); });
    EXPECT_EQ(st.ok(), c.ok);
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(c.pauses, std::chrono::milliseconds(300)));
    if (!c.ok) {
      EXPECT_EQ(calls, 5);
      EXPECT_EQ(st.error(), "삭제 실패(다른 프로그램이 파일을 사용 중일 수 있습니다): " +
                                std::make_error_code(std::errc::device_or_resource_busy).message());
      EXPECT_EQ(list_downloaded_files(false, root()).size(), 0u);  // cache untouched by the failure
    }
    EXPECT_EQ(fs::exists(root() / "models/locked.gguf"), !c.ok);
  }
}

}  // namespace
}  // namespace qedrin::runtime
