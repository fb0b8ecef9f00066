#include "phonelink/uploads.h"

#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "server_fixture.h"
#include "store/settings.h"

namespace qedrin::phonelink {
namespace {

namespace fs = std::filesystem;
using namespace testing;

class UploadTest : public PhoneServerTest {
 protected:
  void SetUp() override {
    PhoneServerTest::SetUp();
    inbox_ = runtime_.path() / "받은 녹음";
    fs::create_directories(inbox_);
    ASSERT_TRUE(store::set_setting(store::db_conn(), "recordings_folder", inbox_.string()).ok());
  }

  std::string rec_head(std::string_view name, std::uint64_t length) {
    return "POST /rec?" + k() + "&name=" + std::string(name) +
           " HTTP/1.1\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  }

  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(inbox_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::string content(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path inbox_;
};

TEST_F(UploadTest, ARecordingLandsUnderAStampedSafeName) {
  std::uint16_t port = start();
  Parsed p = parse_reply(roundtrip(port, rec_head("..%2Fsub%2F%ED%86%B5%ED%99%94+1.M4A", 5) + "abcde"));
  ASSERT_EQ(p.status, 200) << p.body;
  EXPECT_EQ(p.body, "ok");
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
  // YYYYMMDD-HHMMSS_ + the last path segment, extension in lower case.
  EXPECT_EQ(names[0].size(), std::string("20240101-000000_").size() + std::string("통화 1.m4a").size()) << names[0];
  EXPECT_EQ(names[0].substr(15), "_통화 1.m4a");
  EXPECT_EQ(content(inbox_ / names[0]), "abcde");
}

TEST_F(UploadTest, RefusalsInTheirOrder) {
  std::uint16_t port = start();
  struct Case {
    std::string request;
    int status;
    const char* text;
  } cases[] = {
      // Too large comes before anything else, the folder check included.
      {rec_head("a.m4a", 268435457), 413, "파일이 너무 큽니다"},
      {rec_head("a.txt", 10), 415, "받을 수 없는 파일 종류입니다"},
      {rec_head("noext", 10), 415, "받을 수 없는 파일 종류입니다"},
      {"POST /rec?" + k() + " HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 415, "받을 수 없는 파일 종류입니다"},
      {rec_head("a.m4a", 0), 400, "빈 파일입니다"},
      {"POST /rec HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 403, "열쇠말이 다릅니다"},
  };
  for (const Case& c : cases) {
    Parsed p = parse_reply(roundtrip(port, c.request));
    EXPECT_EQ(p.status, c.status) << c.request;
    EXPECT_EQ(p.body, c.text) << c.request;
  }
  EXPECT_EQ(get(port, "/x").find("HTTP/1.1 404"), 0u);
  // 409, 415 and 500 carry the reason "Error".
  EXPECT_EQ(roundtrip(port, rec_head("a.txt", 1)).rfind("HTTP/1.1 415 Error\r\n", 0), 0u);
  EXPECT_TRUE(files().empty());

  ASSERT_TRUE(store::set_setting(store::db_conn(), "recordings_folder", (inbox_ / "gone").string()).ok());
  EXPECT_EQ(parse_reply(roundtrip(port, rec_head("a.m4a", 1) + "x")).body, "받을 폴더가 없습니다");
  ASSERT_TRUE(store::set_setting(store::db_conn(), "recordings_folder", "  ").ok());
  Parsed unset = parse_reply(roundtrip(port, rec_head("a.m4a", 1) + "x"));
  EXPECT_EQ(unset.status, 409);
  EXPECT_EQ(unset.body, "받을 폴더가 정해져 있지 않습니다");
  // The size limit itself is accepted (checked here without sending it).
  EXPECT_EQ(parse_reply(roundtrip(port, rec_head("a.m4a", 268435456))).status, 409);
}

TEST_F(UploadTest, ABrokenUploadLeavesNoFile) {
  ServerOptions o = options();
  o.upload.read_timeout = std::chrono::milliseconds(300);
  std::uint16_t port = start(o);
  // Closes early.
  Parsed early = parse_reply(roundtrip(port, rec_head("a.m4a", 100000) + std::string(70000, 'x'), true));
  EXPECT_EQ(early.status, 400);
  EXPECT_EQ(early.body, "파일을 다 받지 못했습니다");
  EXPECT_TRUE(files().empty());

  // Stops sending (past the read timeout).
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  send_all(fd, rec_head("b.m4a", 100) + "half");
  Parsed stalled = parse_reply(read_reply(fd, std::chrono::seconds(5)));
  ::close(fd);
  EXPECT_EQ(stalled.body, "파일을 다 받지 못했습니다");
  EXPECT_TRUE(files().empty());
  EXPECT_TRUE(ping_answers());
}

TEST_F(UploadTest, APhoneOnSlowWiFiDeliversItsRecording) {
  ServerOptions o = options();
  o.upload.deadline_base = std::chrono::milliseconds(200);
  std::uint16_t port = start(o);
  // 96 KiB at a steady 32 KiB/s (a quarter of a megabit): never a pause near
  // the read timeout, only slower than a good network.
  const std::string body(96 * 1024, 'r');
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  send_all(fd, rec_head("slow.m4a", body.size()));
  for (std::size_t at = 0; at < body.size(); at += 4096) {
    send_all(fd, body.substr(at, 4096));
    std::this_thread::sleep_for(std::chrono::milliseconds(125));
  }
  Parsed p = parse_reply(read_reply(fd, std::chrono::seconds(10)));
  ::close(fd);
  EXPECT_EQ(p.status, 200) << p.body;
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(content(inbox_ / names[0]), body);
}

TEST_F(UploadTest, AnExistingRecordingIsNeverReplaced) {
  std::uint16_t port = start();
  // The same name within one second gives the same stored name.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(parse_reply(roundtrip(port, rec_head("same.m4a", 3) + "old")).status, 200);
  }
  auto names = files();
  ASSERT_EQ(names.size(), 3u);
  int clashes = 0;
  for (const auto& n : names) {
    EXPECT_EQ(content(inbox_ / n), "old");
    if (n.find("~") != std::string::npos) ++clashes;
  }
  // Every upload that shared its second with an earlier one got a "~N" name.
  std::set<std::string> stamps;
  for (const auto& n : names) stamps.insert(n.substr(0, 15));
  EXPECT_EQ(clashes, 3 - static_cast<int>(stamps.size()));

  // A stale ".part" of an earlier broken upload does not block the next one,
  // and a link planted at the ".part" name is not followed.
  std::string stamp = local_timestamp_compact();
  fs::path target = runtime_.path() / "outside.txt";
  { std::ofstream(target) << "keep"; }
  for (int s = 0; s < 3; ++s) {
    // The stamp of this or the next seconds.
    std::string st = stamp;
    st[14] = static_cast<char>('0' + (st[14] - '0' + s) % 10);
    fs::create_symlink(target, inbox_ / (st + "_link.wav.part"));
  }
  ASSERT_EQ(parse_reply(roundtrip(port, rec_head("link.wav", 4) + "new!")).status, 200);
  EXPECT_EQ(content(target), "keep");
}

TEST_F(UploadTest, A256MiBStreamStaysOutOfMemory) {
  std::uint16_t port = start();
  const std::uint64_t size = kMaxRecordingBytes;
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  int fd = connect_loopback(port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(send_all(fd, rec_head("big.wav", size)));
  std::string chunk(1 << 16, 'z');
  std::uint64_t sent = 0;
  while (sent < size && send_all(fd, chunk)) sent += chunk.size();
  ASSERT_EQ(sent, size);
  Parsed p = parse_reply(read_reply(fd, std::chrono::seconds(120)));
  ::close(fd);
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  ASSERT_EQ(p.status, 200) << p.body;
  auto names = files();
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(fs::file_size(inbox_ / names[0]), size);
  // The peak resident size grew by far less than the file (kilobytes).
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024)
      << "peak grew by " << (after.ru_maxrss - before.ru_maxrss) << " KiB";
  fs::remove(inbox_ / names[0]);
}

TEST(JoinPath, AppendsTheNameAsLastComponent) {
  EXPECT_EQ(join_path("/a/b", "c.m4a"), fs::path("/a/b/c.m4a"));
  EXPECT_EQ(join_path("/a/b/", "c.m4a"), fs::path("/a/b/c.m4a"));
}

}  // namespace
}  // namespace qedrin::phonelink
