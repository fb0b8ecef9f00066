/*
 * Drives scan_recordings on real temporary folders: files are put into an inbox, a scan moves them
 * into the archive and stores calls for them, and the checks compare the folder trees, the file
 * bytes and the rows read back by id. The answer is a list of call ids in which a dropped copy
 * repeats the id of the call it joined, so some checks also count the distinct ids. Settings and
 * phone book entries go through db_, which the scans of one test share, so they are written before
 * the scan that has to see them. The last cases call the naming helpers directly, without a store.
 */
#include "intake/scan.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "customers/phonebook.h"
#include "intake/intake_fixture.h"
#include "store/calls.h"
#include "store/settings.h"
#include "store/worklists.h"
#include "support/file_modes.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;
using Ids = std::vector<std::int64_t>;
using Tree = std::set<std::string>;

class ScanTest : public IntakeTest {
 protected:
  // Subfolders are left out unless the caller passes true; tests that put files below the inbox
  // depend on choosing the right one.
  Result<Ids> scan(bool recursive = false) { return scan_recordings(db_, inbox_.string(), recursive); }
  // A lookup that fails marks the test as failed and answers an empty Call, so a caller can go on
  // reading fields without dereferencing an empty optional. ASSERT cannot be used here because it
  // returns no value.
  store::Call call(std::int64_t id) {
    auto c = store::get_call(db_, id);
    EXPECT_TRUE(c.ok() && c->has_value()) << id;
    return c.ok() && c->has_value() ? **c : store::Call{};
  }
};

TEST_F(ScanTest, MixedInboxIsFiledIntoTheArchive) {
  // The upper-case extension comes back in lower case in the archive name, while the stored
  // file_name keeps the spelling used here.
  put(inbox_ / "통화 녹음 가나다_240105_143000.M4A", "a");
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "b");
  put(inbox_ / "01000000000.m4a", "c");
  put(inbox_ / "발신표시제한_20240105-143000.amr", "d");
  // A stem of blanks alone leaves nothing to name the file by, so it is expected as
  // unknown/rec.wav.
  put(inbox_ / "   .wav", "e");
  // The time has no seconds; they are filled with zeros, so 09-05 becomes 090500 in the archive
  // name.
  put(inbox_ / "Sample_2024-03-07 09-05.ogg", "f");
  put(inbox_ / "a:b?.opus", "g");
  put(inbox_ / "memo.txt", "keep");
  put(inbox_ / "README", "keep");
  put(inbox_ / ".m4a", "keep");  // no extension: a dot file
  fs::create_directories(inbox_ / "sub");
  put(inbox_ / "sub" / "deeper_20240105_143000.m4a", "not walked");

  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  // Files with a date go under year/month with the time in front of the name or number; those
  // without one go to unknown under their own cleaned name, as a:b?.opus does by turning into
  // a_b_.opus.
  EXPECT_EQ(tree(archive_), (Tree{"2024/01/20240105-143000_가나다.m4a", "2024/01/20240105-143000_01000000000.mp3",
                                  "unknown/01000000000.m4a", "2024/01/20240105-143000_발신표시제한.amr",
                                  "unknown/rec.wav", "2024/03/20240307-090500_Sample.ogg", "unknown/a_b_.opus"}));
  EXPECT_EQ(tree(inbox_), (Tree{"memo.txt", "README", ".m4a", "sub/deeper_20240105_143000.m4a"}));
  ASSERT_EQ(ids->size(), 7u);
  // Seven entries could still hide a repeated id; the set shows that the seven recordings got
  // seven separate calls.
  EXPECT_EQ(std::set<std::int64_t>(ids->begin(), ids->end()).size(), 7u);

  // The calls carry the archive path, the original name and the parsed fields.
  std::map<std::string, store::Call> by_name;
  for (auto id : *ids) {
    store::Call c = call(id);
    EXPECT_EQ(c.status, "pending");
    EXPECT_TRUE(fs::exists(c.file_path)) << c.file_path;
    EXPECT_TRUE(fs::path(c.file_path).is_absolute());
    by_name[c.file_name] = c;
  }
  const store::Call& hangul = by_name.at("통화 녹음 가나다_240105_143000.M4A");
  EXPECT_EQ(hangul.file_path, (archive_ / "2024/01/20240105-143000_가나다.m4a").string());
  EXPECT_EQ(hangul.contact_name, "가나다");
  EXPECT_EQ(hangul.contact_type, "contact_name");
  // The file name carries no time zone; the stored time is the same clock time with the +09:00
  // offset added.
  EXPECT_EQ(hangul.called_at, "2024-01-05T14:30:00+09:00");
  EXPECT_EQ(hangul.phone, std::nullopt);
  const store::Call& inbound = by_name.at("수신_01000000000_20240105_143000.mp3");
  EXPECT_EQ(inbound.phone, "01000000000");
  EXPECT_EQ(inbound.direction, "inbound");
  EXPECT_EQ(content(inbound.file_path), "b");

  // Nothing is left to file, so a second scan adds nothing.
  auto again = scan();
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->empty());
}

TEST_F(ScanTest, ANulInTheInboxOrTheArchiveSettingStopsTheScanBeforeAnyMove) {
  using namespace std::string_literals;
  put(inbox_ / "통화 녹음 가나다_240105_143000.m4a", "a");
  const Tree before = tree(inbox_);
  // The s suffix keeps the NUL inside the string; a plain literal would end there. Cut at the NUL,
  // both folders would name the real inbox, so a scan that passed them on to C calls would go
  // ahead and move the recording. The error has to come first.
  for (const std::string& folder : {inbox_.string() + "\0/x"s, inbox_.string() + "/\0"s}) {
    auto r = scan_recordings(db_, folder, true);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "경로에 쓸 수 없는 NUL 문자가 들어 있습니다");
  }
  ASSERT_TRUE(store::set_setting(db_, "archive_folder", archive_.string() + "\0/x"s).ok());
  auto r = scan();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "경로에 쓸 수 없는 NUL 문자가 들어 있습니다");
  EXPECT_EQ(tree(inbox_), before);
  // The refusal comes before the archive folder is even created, not just before the first move.
  EXPECT_FALSE(fs::exists(archive_));
}

// A recorder still writing into a folder on another drive: copied now, the
// recording would be cut short and its later bytes go into a deleted file.
TEST_F(ScanTest, ARecordingStillBeingWrittenOnAnotherDriveWaitsForTheNextScan) {
  const fs::path shm = "/dev/shm";
  struct ::stat a {
  }, b{};
  // The device numbers are compared only when both stat calls have succeeded. On a single file
  // system the case under test cannot arise, so the test is skipped instead of passing for the
  // wrong reason.
  if (::stat(shm.c_str(), &a) != 0 || ::stat(runtime_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  // The process id keeps test processes running at the same time out of each other's inbox, since
  // this folder lies outside the temporary runtime folder.
  const fs::path other = shm / ("qedrin-inbox-" + std::to_string(::getpid()));
  fs::create_directories(other);
  const fs::path writing = put(other / "통화 녹음 가나다_240105_143000.m4a", "so far");
  const fs::path done = put(other / "통화 녹음 라마바_240105_150000.m4a", "whole");
  // Age is what tells the two files apart: done is set back a minute, while writing keeps the time
  // of the put just above and so counts as still growing.
  const auto minute_ago = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  fs::last_write_time(done, minute_ago);

  auto first = scan_recordings(db_, other.string(), false);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(call(first->front()).file_name, done.filename().string());
  EXPECT_TRUE(fs::exists(writing));
  EXPECT_EQ(tree(archive_).size(), 1u);

  put(writing, "so far and the rest");  // the recording ends
  // The put above made the file fresh again, so its time has to be set back after writing;
  // otherwise the second scan would leave it waiting as the first did.
  fs::last_write_time(writing, minute_ago);
  auto second = scan_recordings(db_, other.string(), false);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ(second->size(), 1u);
  EXPECT_FALSE(fs::exists(writing));
  EXPECT_EQ(content(call(second->front()).file_path), "so far and the rest");
  fs::remove_all(other);
}

TEST_F(ScanTest, TakenNamesAreNeverOverwritten) {
  const fs::path target = archive_ / "2024/01/20240105-143000_가나다.m4a";
  put(target, "filed earlier");
  put(inbox_ / "통화 녹음 가나다_240105_143000.m4a", "new");
  auto first = scan();
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(content(target), "filed earlier");
  // The inbox file wants the name target already has, but its bytes differ, so it is filed under
  // the next number instead of being dropped as a copy.
  EXPECT_EQ(content(archive_ / "2024/01/20240105-143000_가나다~2.m4a"), "new");
  ASSERT_EQ(first->size(), 1u);
  EXPECT_EQ(call(first->front()).file_path, (archive_ / "2024/01/20240105-143000_가나다~2.m4a").string());

  // A later copy of the filed recording is dropped from the inbox and answers the same call.
  put(inbox_ / "가나다_240105_143000.m4a", "filed earlier");
  put(inbox_ / "x" / "unused", "");
  auto second = scan();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(fs::exists(inbox_ / "가나다_240105_143000.m4a"));
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ(call(second->front()).file_path, target.string());
  EXPECT_EQ(tree(archive_), (Tree{"2024/01/20240105-143000_가나다.m4a", "2024/01/20240105-143000_가나다~2.m4a"}));
}

TEST_F(ScanTest, MoveIntoArchiveTakesTheNextFreeName) {
  // The destination appears after the scan looked (another program, another scan):
  // the move must not replace it.
  const fs::path dest = archive_ / "unknown" / "rec.m4a";
  put(dest, "theirs");
  // With both the wanted name and ~2 taken, the move has to go on counting, which gives ~3.
  put(archive_ / "unknown" / "rec~2.m4a", "also theirs");
  const fs::path src = put(inbox_ / "rec.m4a", "ours");
  auto moved = move_into_archive(src, dest);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(*moved, archive_ / "unknown" / "rec~3.m4a");
  EXPECT_EQ(content(dest), "theirs");
  EXPECT_EQ(content(*moved), "ours");
  EXPECT_FALSE(fs::exists(src));

  auto missing = move_into_archive(inbox_ / "gone.m4a", archive_ / "unknown" / "gone.m4a");
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 asks whether the message starts with this text; what follows it is left
  // unchecked.
  EXPECT_EQ(missing.error().rfind("보관함 이동 실패: ", 0), 0u) << missing.error();
}

TEST_F(ScanTest, CopiesInTwoSubfoldersGiveOneCall) {
  put(inbox_ / "a" / "수신_01000000000_20240105_143000.mp3", "same");
  put(inbox_ / "b" / "수신_01000000000_20240105_143000.mp3", "same");
  auto ids = scan(true);
  ASSERT_TRUE(ids.ok()) << ids.error();
  // The answer has one entry for each inbox file, not for each call, so the dropped copy shows up
  // as the same id twice.
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[0], (*ids)[1]);
  EXPECT_EQ(tree(archive_), (Tree{"2024/01/20240105-143000_01000000000.mp3"}));
  EXPECT_TRUE(tree(inbox_).empty());
}

// Thousands of recordings between them put a copy and its original in
// different batches, the copy read ahead by the walk and the original already
// filed: the copy still joins its call and a different file goes beside it.
TEST_F(ScanTest, CopiesFarApartInOneScanGiveOneCall) {
  const std::string name = "수신_01000000000_20240105_143000.mp3";
  // The loop makes 2 × 2100 = 4200 undated recordings with numbers of their own. With the three
  // dated ones below, that is 4203 files; one of them is a copy, which leaves 4202 distinct calls
  // and 4202 archived files.
  for (int i = 0; i < 2100; ++i) {
    put(inbox_ / "1" / fmt::format("발신_010{:08}.amr", i), "a");
    put(inbox_ / "2" / fmt::format("발신_011{:08}.amr", i), "b");
  }
  put(inbox_ / "1" / name, "same");
  put(inbox_ / "2" / name, "same");
  // This third file wants the same archive name as the two copies but has other bytes, so it must
  // get a call and a file of its own.
  put(inbox_ / "2" / "sub" / name, "other");
  auto ids = scan(true);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(ids->size(), 4203u);
  EXPECT_EQ(std::set<std::int64_t>(ids->begin(), ids->end()).size(), 4202u);
  const fs::path wanted = archive_ / "2024/01/20240105-143000_01000000000.mp3";
  const fs::path beside = archive_ / "2024/01/20240105-143000_01000000000~2.mp3";
  EXPECT_EQ((std::multiset<std::string>{content(wanted), content(beside)}),
            (std::multiset<std::string>{"same", "other"}));  // which comes first is the walk's order
  EXPECT_EQ(tree(archive_).size(), 4202u);
  EXPECT_TRUE(tree(inbox_).empty());
}

TEST_F(ScanTest, TwoLinksToAnUnlistedArchivedFileGiveOneCall) {
  // The recording already sits where it belongs but has no row yet; two inbox
  // names lead to it (the extension's case differs).
  const fs::path filed = put(archive_ / "2024/01/20240105-143000_01000000000.mp3", "x");
  // Hard links are further names of the same file, so source and holder match by nature. Removing
  // the inbox names must leave the archived name and its content in place, which the last check
  // reads back.
  fs::create_hard_link(filed, inbox_ / "수신_01000000000_20240105_143000.mp3");
  fs::create_hard_link(filed, inbox_ / "수신_01000000000_20240105_143000.MP3");
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_EQ(ids->size(), 2u);
  EXPECT_EQ((*ids)[0], (*ids)[1]);
  EXPECT_EQ(call((*ids)[0]).file_path, filed.string());
  EXPECT_EQ(content(filed), "x");
}

// Recordings of one size that start alike (the first 64 KiB) are only second
// copies when every byte matches, whether the file holding the name is filed
// in the same scan or was filed before.
TEST_F(ScanTest, OnlyWholeCopiesOfTheFileHoldingANameAreDropped) {
  const std::string name = "수신_01000000000_20240105_143000.mp3";
  const fs::path wanted = archive_ / "2024/01/20240105-143000_01000000000.mp3";
  // The shared start is exactly 64 KiB. a and b are both 65539 bytes long, so neither the size nor
  // that start tells them apart; longer has the same start and differs in size.
  const std::string head(64 * 1024, 'h');
  const std::string a = head + "one", b = head + "two", longer = head + "three";
  put(inbox_ / "1" / name, a);
  put(inbox_ / "2" / name, b);
  put(inbox_ / "3" / name, longer);
  auto first = scan(true);
  ASSERT_TRUE(first.ok()) << first.error();
  std::multiset<std::string> filed;
  // Going through a set of ids reads each call once, and the multiset would still show two calls
  // holding equal bytes. Together they prove that none of the three recordings was dropped or
  // filed twice.
  for (std::int64_t id : std::set<std::int64_t>(first->begin(), first->end()))
    filed.insert(content(call(id).file_path));
  EXPECT_EQ(filed, (std::multiset<std::string>{a, b, longer}));
  EXPECT_EQ(tree(archive_).size(), 3u);
  EXPECT_TRUE(tree(inbox_).empty());

  // The next scan meets the filed holder: its copy joins its call, a file that
  // differs only in its last byte is filed beside it.
  const std::string held = content(wanted);
  std::string changed = held;
  // Flipping the lowest bit changes only the last byte, for example e to d, so size and start stay
  // equal and only a comparison to the very end sees the difference. The result matches none of
  // the recordings already filed.
  changed.back() ^= 1;
  put(inbox_ / "4" / name, held);
  put(inbox_ / "5" / name, changed);
  auto second = scan(true);
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_EQ(second->size(), 2u);
  std::map<std::string, std::int64_t> by_content;
  for (std::int64_t id : *second) by_content[content(call(id).file_path)] = id;
  // Both contents must be present before the lookups below, because at() throws on a missing key.
  // Two keys also mean that the two ids led to different files.
  ASSERT_EQ(by_content.size(), 2u);
  EXPECT_EQ(call(by_content.at(held)).file_path, wanted.string());
  EXPECT_NE(call(by_content.at(changed)).file_path, wanted.string());
  EXPECT_EQ(tree(archive_).size(), 4u);
  EXPECT_TRUE(tree(inbox_).empty());
}

// A pipe holding the wanted name is no copy to compare with: the recording is
// filed beside it instead of the scan waiting for a writer.
TEST_F(ScanTest, APipeAtTheWantedNameIsPassedBy) {
  // mkfifo does not create parent folders, so the month folder has to exist first.
  fs::create_directories(archive_ / "2024/01");
  ASSERT_EQ(::mkfifo((archive_ / "2024/01/20240105-143000_01000000000.mp3").c_str(), 0600), 0);
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "x");
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_EQ(ids->size(), 1u);
  EXPECT_EQ(call(ids->front()).file_path, (archive_ / "2024/01/20240105-143000_01000000000~2.mp3").string());
  EXPECT_EQ(content(archive_ / "2024/01/20240105-143000_01000000000~2.mp3"), "x");
}

TEST_F(ScanTest, OverlappingFoldersAreRefused) {
  const std::string same =
      "녹음 폴더와 보관함이 같은 폴더입니다. 보관함은 정리된 결과가 저장되는 곳이라 스캔 대상이 될 수 없습니다 — "
      "녹음 폴더를 다른 곳으로 지정하세요.";
  const std::string inside =
      "녹음 폴더가 보관함 안에 있습니다. 보관된 파일을 다시 스캔하면 기존 통화 기록과의 연결이 끊어지므로 진행할 수 "
      "없습니다 — 폴더를 분리하세요.";
  const std::string overlap =
      "녹음 폴더와 보관함이 겹칩니다(보관함이 녹음 폴더 안에 있음). 하위 폴더 포함 스캔 시 보관된 파일이 다시 "
      "스캔되므로 진행할 수 없습니다 — 폴더를 분리하세요.";
  // The inner folder has to exist so that its refusal is about where it lies and not about a
  // missing folder.
  fs::create_directories(archive_ / "in");
  struct Case {
    std::string folder;
    bool recursive;
    std::string want;  // empty: accepted
  } cases[] = {
      {archive_.string(), false, same},
      {(archive_ / ".." / "recordings").string(), true, same},
      {(archive_ / "in").string(), false, inside},
      {(archive_ / "in").string(), true, inside},
      {runtime_.path().string(), true, overlap},
      {runtime_.path().string(), false, ""},
  };
  // The path with .. must be recognized as the archive itself, so comparing the text of the paths
  // is not enough. The runtime folder holds the archive and is refused only for a recursive scan;
  // without recursion the walk never goes down to the archived files, so the same folder is
  // accepted.
  for (const auto& c : cases) {
    auto r = scan_recordings(db_, c.folder, c.recursive);
    if (c.want.empty()) {
      EXPECT_TRUE(r.ok()) << c.folder << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.folder;
      EXPECT_EQ(r.error(), c.want) << c.folder;
    }
  }
}

TEST_F(ScanTest, MissingFolder) {
  // Taking the archive away first makes the last check meaningful: the folder can only be there
  // again because the failing scan created it.
  fs::remove_all(archive_);
  const std::string folder = (runtime_.path() / "없는 폴더").string();
  auto r = scan_recordings(db_, folder, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "녹음 폴더를 찾을 수 없습니다: " + folder);
  EXPECT_TRUE(fs::is_directory(archive_));  // created all the same
}

TEST_F(ScanTest, RecursiveWalkSkipsTheArchiveAndLinkLoops) {
  // The archive reached through a link below the inbox is not walked, a
  // folder merely named like it is, and a link back to the inbox is walked once.
  ASSERT_TRUE(store::set_setting(db_, "archive_folder", (inbox_ / "archive").string()).ok());
  const fs::path archive = inbox_ / "archive";
  fs::create_directories(archive);
  put(archive / "unknown" / "old.m4a", "filed");
  fs::create_directories(inbox_ / "nested");
  fs::create_symlink(archive, inbox_ / "nested" / "to-archive");
  fs::create_symlink(inbox_, inbox_ / "nested" / "loop");
  put(inbox_ / "other" / "archive" / "new.m4a", "new");

  // At this point the archive setting names a folder inside the inbox, so the recursive scan is
  // refused and nothing is filed; old.m4a is still in place for the scan below.
  auto overlap = scan(true);
  ASSERT_FALSE(overlap.ok());  // the archive lies inside the inbox

  // From here on inbox/archive is an ordinary folder whose recording is due for filing. old.m4a
  // can be reached directly, through to-archive and through loop, so a walk that follows links
  // without remembering visited folders would meet it more than once.
  ASSERT_TRUE(store::set_setting(db_, "archive_folder", archive_.string()).ok());
  fs::create_symlink(archive_, inbox_ / "nested" / "to-real-archive");
  fs::create_directories(archive_);
  auto ids = scan(true);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(ids->size(), 2u);  // old.m4a and new.m4a, each once
  EXPECT_EQ(tree(archive_), (Tree{"unknown/old.m4a", "unknown/new.m4a"}));
}

TEST_F(ScanTest, LinksInTheInboxAreLeftThereAndLogged) {
  // Links named like recordings and vCards that lead to the user's other
  // files; filed, they would be served as the call's audio.
  const fs::path secret = put(runtime_.path() / "private" / "secret.txt", "private");
  const fs::path card =
      put(runtime_.path() / "private" / "people.vcf", "BEGIN:VCARD\nFN:가나다\nTEL:01000000000\nEND:VCARD\n");
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "real");
  const fs::path links[] = {inbox_ / "수신_01011112222_20240105_150000.mp3", inbox_ / "sub" / "01033334444.m4a",
                            inbox_ / "contacts.vcf", inbox_ / "gone.wav"};
  fs::create_directories(inbox_ / "sub");
  fs::create_symlink(secret, links[0]);
  fs::create_symlink(secret, links[1]);
  fs::create_symlink(card, links[2]);
  // This target does not exist, yet the link must be reported like the others, so the check has to
  // look at the link itself and not at what it leads to.
  fs::create_symlink(runtime_.path() / "nowhere.wav", links[3]);
  fs::create_symlink(secret, inbox_ / "notes.txt");  // not named like either: not mentioned

  std::vector<std::string> log;
  ScanHooks hooks;
  hooks.log = [&](const std::string& line) { log.push_back(line); };
  auto ids = scan_recordings(db_, inbox_.string(), true, hooks);
  ASSERT_TRUE(ids.ok()) << ids.error();
  EXPECT_EQ(ids->size(), 1u);
  EXPECT_EQ(tree(archive_), (Tree{"2024/01/20240105-143000_01000000000.mp3"}));
  for (const fs::path& link : links) EXPECT_TRUE(fs::is_symlink(link)) << link << " stays in the inbox";
  EXPECT_EQ(content(secret), "private");
  // The card behind contacts.vcf holds this name and a number; finding none proves that the link
  // was not read for the phone book either.
  EXPECT_EQ(customers::phonebook_phones_for_name(db_, "가나다"), std::nullopt);
  // Exactly one line for each of the four links: the count rules out a line for notes.txt, and the
  // loop below finds each link's path in the log.
  ASSERT_EQ(log.size(), std::size(links));
  for (const fs::path& link : links) {
    const bool named = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
      return line.find("심볼릭 링크") != std::string::npos && line.find(link.string()) != std::string::npos;
    });
    EXPECT_TRUE(named) << link;
  }
}

TEST_F(ScanTest, FiledFilesAndTheFoldersMadeForThemAreTheUsersOnly) {
  using qedrin::testing::mode_of;
  qedrin::testing::UsualUmask usual;
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "a");
  put(inbox_ / "01000000000.m4a", "b");
  put(inbox_ / "contacts.vcf", "BEGIN:VCARD\nFN:가나다\nTEL:01000000000\nEND:VCARD\n");
  // The source has to start out readable by others; otherwise the 0600 found after the move would
  // prove nothing about the scan.
  ASSERT_EQ(mode_of(inbox_ / "01000000000.m4a"), 0644u);
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_EQ(tree(archive_),
            (Tree{"2024/01/20240105-143000_01000000000.mp3", "unknown/01000000000.m4a", "contacts/contacts.vcf"}));
  for (const std::string& file : tree(archive_)) EXPECT_EQ(mode_of(archive_ / file), 0600u) << file;
  // The list includes the archive's parent and the year folder, so folders made on the way to a
  // deeper one are held to the same mode as the last one.
  for (const fs::path& folder : {archive_.parent_path(), archive_, archive_ / "2024", archive_ / "2024/01",
                                 archive_ / "unknown", archive_ / "contacts"})
    EXPECT_EQ(mode_of(folder), 0700u) << folder;
  EXPECT_EQ(mode_of(inbox_), 0755u);  // the user's own folder is left as it is
}

TEST_F(ScanTest, PhonebookGivesNameOnlyCallsTheirNumber) {
  ASSERT_TRUE(customers::insert_phonebook_entry(db_, "가나다", "010-0000-0000", "t").ok());
  ASSERT_TRUE(customers::insert_phonebook_entry(db_, "라마", "010-1111-1111", "t").ok());
  // A second number for the same name makes it ambiguous. The scan then leaves the phone empty
  // instead of picking one, while the name with a single entry gets its number.
  ASSERT_TRUE(customers::insert_phonebook_entry(db_, "라마", "010-2222-2222", "t").ok());
  put(inbox_ / "가나다_240105_143000.m4a", "1");
  put(inbox_ / "라마_240105_143000.m4a", "2");
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  std::map<std::string, store::Call> by_name;
  for (auto id : *ids) by_name[call(id).contact_name.value_or("")] = call(id);
  EXPECT_EQ(by_name.at("가나다").phone, "010-0000-0000");
  // The archive name is still built from the contact name and not from the number looked up, so an
  // entry in the phone book does not change where a recording is filed.
  EXPECT_EQ(by_name.at("가나다").file_path, (archive_ / "2024/01/20240105-143000_가나다.m4a").string());
  EXPECT_EQ(by_name.at("라마").phone, std::nullopt);

  // Re-reading file names takes the phone book's number away again.
  auto n = reparse_all(db_);
  ASSERT_TRUE(n.ok()) << n.error();
  // The count covers both calls, including the one whose phone was already empty.
  EXPECT_EQ(*n, 2u);
  EXPECT_EQ(call(by_name.at("가나다").id).phone, std::nullopt);
}

TEST_F(ScanTest, ReparseRewritesParsedFields) {
  // With no calls stored, re-reading succeeds and answers 0 instead of failing.
  auto empty = reparse_all(db_);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(*empty, 0u);
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "b");
  auto ids = scan();
  ASSERT_TRUE(ids.ok());
  const std::int64_t id = ids->front();
  // Replaces the parsed fields with wrong ones, so that the checks below can only pass if
  // reparse_all works them out again from the file name. The made-up contact name has to be
  // cleared too, since the file name holds a number and no name.
  ASSERT_TRUE(store::update_call_parsed_fields(db_, id, std::nullopt, std::string("x"), "contact_name", std::nullopt,
                                               std::nullopt)
                  .ok());
  auto n = reparse_all(db_);
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, 1u);
  store::Call c = call(id);
  EXPECT_EQ(c.phone, "01000000000");
  EXPECT_EQ(c.contact_name, std::nullopt);
  EXPECT_EQ(c.contact_type, "phone");
  EXPECT_EQ(c.direction, "inbound");
  EXPECT_EQ(c.called_at, "2024-01-05T14:30:00+09:00");
}

TEST_F(ScanTest, VcardsAreImportedAndFiled) {
  const std::string card = "BEGIN:VCARD\nFN:가나다\nTEL:01000000000\nEND:VCARD\n";
  put(inbox_ / "contacts.vcf", card);
  put(inbox_ / "broken.VCF", "no card here");
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  // A vCard fills the phone book but never becomes a call, so the list of ids stays empty although
  // a file was moved.
  EXPECT_TRUE(ids->empty());
  EXPECT_EQ(tree(archive_), (Tree{"contacts/contacts.vcf"}));
  EXPECT_EQ(tree(inbox_), (Tree{"broken.VCF"}));  // stays for the next scan
  // The card gives bare digits and the phone book answers them with hyphens: 01000000000 becomes
  // 010-0000-0000.
  EXPECT_EQ(customers::phonebook_phones_for_name(db_, "가나다"), "010-0000-0000");

  put(inbox_ / "contacts.vcf", card);
  ASSERT_TRUE(scan().ok());
  // Unlike a recording, an identical card is not dropped as a copy; it is kept under the next
  // number.
  EXPECT_EQ(tree(archive_), (Tree{"contacts/contacts.vcf", "contacts/contacts~2.vcf"}));

  // Numbers the store refuses: the card waits in the inbox for the next scan.
  put(inbox_ / "later.vcf", "BEGIN:VCARD\nFN:라마바\nTEL:01011112222\nEND:VCARD\n");
  // The numbers have to be stored before the card is moved. If the move came first, a refused
  // write would leave the card in the archive, where no later scan would pick up its contacts. The
  // scan itself still succeeds.
  refuse_phonebook_writes(true);
  ASSERT_TRUE(scan().ok());
  EXPECT_TRUE(tree(inbox_).count("later.vcf"));
  refuse_phonebook_writes(false);
  ASSERT_TRUE(scan().ok());
  EXPECT_FALSE(tree(inbox_).count("later.vcf"));
  EXPECT_EQ(customers::phonebook_phones_for_name(db_, "라마바"), "010-1111-2222");
}

// A phone's backup dropped whole into the inbox: its contacts give every
// call known by name its number, whether the system lists the recording
// before the vCard or after it.
TEST_F(ScanTest, AVcardGivesItsNumbersToRecordingsListedBeforeItToo) {
  // Names as the file-name parser reads them: letters only.
  const std::vector<std::string> names = {"가", "나", "다", "라", "마", "바", "사", "아", "자", "차",
                                          "카", "타", "파", "하", "거", "너", "더", "러", "머", "버"};
  const int kCalls = static_cast<int>(names.size());
  std::string cards;
  for (int i = 0; i < kCalls; ++i) {
    // The index is padded to four digits, so contact 7 gets 01011110007, expected back as
    // 010-1111-0007. The recordings use the same index as their seconds, 00 to 19.
    cards += fmt::format("BEGIN:VCARD\nFN:고객{}\nTEL:0101111{:04}\nEND:VCARD\n", names[i], i);
    put(inbox_ / fmt::format("통화 녹음 고객{}_240105_1430{:02}.m4a", names[i], i), "x");
  }
  // Under a name the system lists after at least one recording.
  fs::path vcf;
  for (int n = 0; vcf.empty(); ++n) {
    // The order of a folder listing cannot be forced, only tried; the limit stops the search after
    // a hundred names instead of letting it run forever.
    ASSERT_LT(n, 100);
    const fs::path candidate = inbox_ / fmt::format("contacts-{}.vcf", n);
    put(candidate, cards);
    // readdir gives the entries in the system's own order, unsorted. The loop ends at the
    // candidate, so recording_first is set only when a recording was listed before it.
    DIR* d = ::opendir(inbox_.c_str());
    bool recording_first = false;
    while (dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.ends_with(".m4a")) recording_first = true;
      if (name == candidate.filename().string()) break;
    }
    ::closedir(d);
    if (recording_first)
      vcf = candidate;
    else
      fs::remove(candidate);
  }
  auto ids = scan();
  ASSERT_TRUE(ids.ok()) << ids.error();
  ASSERT_EQ(ids->size(), static_cast<std::size_t>(kCalls));
  std::map<std::string, std::optional<std::string>> phones;
  for (auto id : *ids) phones[call(id).contact_name.value_or("")] = call(id).phone;
  for (int i = 0; i < kCalls; ++i)
    EXPECT_EQ(phones[fmt::format("고객{}", names[i])], fmt::format("010-1111-{:04}", i)) << names[i];
}

TEST_F(ScanTest, ConcurrentScansOfOneInboxBothSucceed) {
  constexpr int kFiles = 300;
  for (int i = 0; i < kFiles; ++i) put(inbox_ / ("수신_0100000" + std::to_string(1000 + i) + ".m4a"), "x");
  // The two threads each write their own result, and both are read only after the joins.
  Result<Ids> a = Ids{}, b = Ids{};
  std::thread t1([&] { a = scan(); });
  std::thread t2([&] { b = scan(); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // Neither scan has to find a particular share, but together they must answer each recording
  // once. A file that the other scan has already taken is therefore neither an error nor a second
  // entry.
  EXPECT_EQ(a->size() + b->size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(tree(archive_).size(), static_cast<std::size_t>(kFiles));
}

TEST(SanitizeFilePart, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"가나다", "가나다"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"  가 나  ", "가 나"},
      {"   ", "rec"},
      {"", "rec"},
      {"a\tb\x7f", "a_b_"},
      {"\xc2\x85x\xc2\x9f", "_x_"},
      {"\xe3\x80\x80가\xe3\x80\x80", "가"},
  };
  // Blanks are trimmed at the ends only, the wide one in the last row included, and a part left
  // empty becomes rec. A control character gives one underscore even when it takes two bytes in
  // UTF-8, so \xc2\x85 becomes a single _.
  for (const auto& c : cases) EXPECT_EQ(sanitize_file_part(c.in), c.want) << c.in;
}

TEST(ArchiveDestination, Table) {
  // hidden gets a time but neither phone nor name and so falls back to the fixed label for a
  // withheld number. undated has a phone but no time, and then the cleaned source name is used and
  // the phone is ignored.
  RecordingNameInfo phone, contact, hidden, undated;
  phone.phone = "01012345678";
  phone.called_at = contact.called_at = hidden.called_at = "2024-01-05T14:30:00+09:00";
  contact.contact_name = "가/나";
  undated.phone = "01012345678";
  struct Case {
    const char* source;
    const RecordingNameInfo& info;
    const char* want;  // below the archive
  } cases[] = {
      {"x.M4A", phone, "2024/01/20240105-143000_01012345678.m4a"},
      {"x.mp3", contact, "2024/01/20240105-143000_가_나.mp3"},
      {"x.amr", hidden, "2024/01/20240105-143000_발신표시제한.amr"},
      {"a:b.wav", undated, "unknown/a_b.wav"},
  };
  // One separator whether or not the setting ends in one.
  for (const char* archive : {"/data/archive", "/data/archive/"}) {
    for (const auto& c : cases)
      EXPECT_EQ(filing::archive_destination(archive, fs::path("/inbox") / c.source, c.info),
                std::string("/data/archive/") + c.want)
          << archive << " " << c.source;
  }
}

TEST(UniqueArchiveName, FirstFreeNumber) {
  qedrin::testing::TempRuntimeDir dir;
  const fs::path wanted = dir.path() / "20240105-143000_가나다.m4a";
  // The wanted file was never created here, and the answer is still ~2: the plain name is not
  // tried, so a caller has to check first whether it is free.
  EXPECT_EQ(unique_archive_name(wanted), dir.path() / "20240105-143000_가나다~2.m4a");
  dir.write_file("20240105-143000_가나다~2.m4a");
  EXPECT_EQ(unique_archive_name(wanted), dir.path() / "20240105-143000_가나다~3.m4a");
  // A name without an extension gets .dat after the number.
  EXPECT_EQ(unique_archive_name(dir.path() / "README"), dir.path() / "README~2.dat");
}

// With ~2 … ~999 all taken the number comes from the clock it is given.
TEST(UniqueArchiveName, PastTheLastNumberTheClockNamesIt) {
  qedrin::testing::TempRuntimeDir dir;
  for (int n = 2; n <= 999; ++n) dir.write_file("a~" + std::to_string(n) + ".m4a");
  const auto at =
      std::chrono::system_clock::time_point(std::chrono::seconds(1700000000) + std::chrono::nanoseconds(4242));
  EXPECT_EQ(unique_archive_name(dir.path() / "a.m4a", [at] { return at; }), dir.path() / "a~4242.m4a");
}

}  // namespace
}  // namespace qedrin::intake
