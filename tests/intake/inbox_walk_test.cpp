/*
 * Runs InboxWalk over real folders and checks which files it hands over, the archive path planned
 * for a recording, and which files had their content read ahead. places() builds the input, and
 * walk_all() pulls lots with next() until an empty one comes, then asks for the outcome. The last
 * two tests drive the walk directly, one on a missing inbox and one on a walk dropped early.
 */
#include "intake/inbox_walk.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>

#include "intake/intake_fixture.h"

namespace qedrin::intake {
namespace {

using testing::IntakeTest;
namespace fs = std::filesystem;

class InboxWalkTest : public IntakeTest {
 protected:
  // The archive has to exist before fs::canonical, which throws on a missing path. SetUp has
  // already made the inbox.
  WalkPlaces places(bool recursive) {
    fs::create_directories(archive_);
    return {inbox_, fs::canonical(inbox_), archive_, fs::canonical(archive_), recursive};
  }
  // Everything one walk hands over, by path relative to the inbox.
  std::map<std::string, WalkedFile> walk_all(bool recursive, Status* outcome = nullptr) {
    InboxWalk walk(places(recursive));
    std::map<std::string, WalkedFile> out;
    // An empty lot marks the end, so the outcome is read only after this loop.
    for (auto files = walk.next(); !files.empty(); files = walk.next())
      for (WalkedFile& f : files) {
        // Taken before f is moved into the map, since it needs f.path.
        const std::string key = fs::relative(f.path, inbox_).generic_string();
        EXPECT_TRUE(out.emplace(key, std::move(f)).second) << key << " handed over twice";
      }
    if (outcome) *outcome = walk.outcome();
    return out;
  }
};

TEST_F(InboxWalkTest, HandsOverRecordingsAndVcardsWithTheirArchiveNames) {
  put(inbox_ / "수신_01000000000_20240105_143000.mp3", "one");
  put(inbox_ / "contacts.VCF", "BEGIN:VCARD");
  put(inbox_ / "notes.txt", "not a recording");
  put(inbox_ / "sub" / "발신_01011112222.amr", "two");
  // The archive lies beside the inbox, so this file must not turn up even in the recursive walk.
  put(archive_ / "old" / "수신_01033334444_20240105_143000.mp3", "filed");

  struct Case {
    bool recursive;
    std::set<std::string> handed;
  } cases[] = {
      {false, {"수신_01000000000_20240105_143000.mp3", "contacts.VCF"}},
      {true, {"수신_01000000000_20240105_143000.mp3", "contacts.VCF", "sub/발신_01011112222.amr"}},
  };
  for (const Case& c : cases) {
    Status outcome = ok_status();
    auto files = walk_all(c.recursive, &outcome);
    EXPECT_TRUE(outcome.ok()) << outcome.error();
    std::set<std::string> handed;
    for (const auto& [key, f] : files) handed.insert(key);
    EXPECT_EQ(handed, c.handed) << "recursive " << c.recursive;
    const WalkedFile& dated = files.at("수신_01000000000_20240105_143000.mp3");
    EXPECT_EQ(dated.kind, WalkedFile::Kind::recording);
    // The stamp 20240105_143000 gives the folder 2024/01 and the prefix 20240105-143000; the
    // number follows.
    EXPECT_EQ(dated.call.file_path, (archive_ / "2024/01/20240105-143000_01000000000.mp3").string());
    EXPECT_EQ(dated.call.direction, "inbound");
    EXPECT_FALSE(dated.content);
    EXPECT_EQ(files.at("contacts.VCF").kind, WalkedFile::Kind::vcard);
  }
}

TEST_F(InboxWalkTest, OnlyALaterFileWantingATakenNameIsReadAhead) {
  const std::string name = "수신_01000000000_20240105_143000.mp3";
  // One file name in three folders leads to one archive name, so two of the three find it taken.
  // Which comes first is not assumed; only the count is checked.
  put(inbox_ / "1" / name, "same");
  put(inbox_ / "2" / name, "same");
  put(inbox_ / "3" / name, "other!");
  put(inbox_ / "4" / "발신_01011112222.amr", "alone");
  auto files = walk_all(true);
  ASSERT_EQ(files.size(), 4u);
  int read_ahead = 0;
  for (const auto& [key, f] : files) {
    if (f.content) {
      ++read_ahead;
      EXPECT_EQ(f.content->size, static_cast<off_t>(IntakeTest::content(f.path).size())) << key;
    }
  }
  EXPECT_EQ(read_ahead, 2);  // the first of the three wanted a free name
  EXPECT_FALSE(files.at("4/발신_01011112222.amr").content);
}

TEST_F(InboxWalkTest, AMissingFolderEndsTheWalkWithItsError) {
  WalkPlaces p = places(false);
  // Only this path is redirected. The canonical one still names the existing inbox.
  p.inbox = runtime_.path() / "gone";
  InboxWalk walk(p);
  EXPECT_TRUE(walk.next().empty());
  EXPECT_FALSE(walk.outcome().ok());
}

// Far more files than the walk may hold ahead: a walk dropped after one lot,
// as by a scan whose batch failed, stops instead of waiting to hand over more.
TEST_F(InboxWalkTest, DroppingAWalkThatIsAheadStopsIt) {
  // The eight-digit i keeps the names distinct and i % 60 keeps the seconds valid: 61 gives
  // 01000000061 and 143001.
  for (int i = 0; i < 7000; ++i) put(inbox_ / fmt::format("수신_010{:08}_20240105_1430{:02}.mp3", i, i % 60), "x");
  InboxWalk walk(places(false));
  // The walk is destroyed right after its first lot. If its destructor waited for the rest to be
  // taken, the test would hang here.
  EXPECT_FALSE(walk.next().empty());
}

}  // namespace
}  // namespace qedrin::intake
