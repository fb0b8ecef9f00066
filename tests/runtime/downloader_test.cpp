/*
 * Drives the downloader against a loopback server and checks what it leaves on disk, what it
 * requests and which progress events it sends. An item passes through a fixed path: checks on its
 * digest and destination, a look at an installed file, the transfer into a .part file,
 * verification, and the final name. The fixture shares one folder, server, recorder, clock and
 * cancel flag within a test. The clock advances by a set step at each look, so the throttling of
 * events does not depend on real time. The last tests cover the plain single-file download and the
 * reading of items from JSON.
 */
#include "runtime/downloader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <future>
#include <thread>

#include "runtime/loopback_http.h"
#include "runtime/runtime_fixture.h"
#include "support/closed_port.h"
#include "support/file_modes.h"

namespace qedrin::runtime {
namespace {
namespace fs = std::filesystem;
using namespace qedrin::testing;

// The digest is taken from body, which need not be what the server sends; tests of failed
// verification rely on that difference.
DownloadItem file_item(const std::string& key, const std::string& url, const std::string& body,
                       const std::string& dest = "") {
  return DownloadItem{key,           key + " 모델", url,         dest.empty() ? "models/" + key + ".gguf" : dest,
                      sha_hex(body), "file",        std::nullopt};
}

// The clock's step of 1 ms is small enough that short transfers report no download event. Tests
// that want such events raise it to 250 ms, above the 200 ms between reports.
class DownloadTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  LoopbackHttp http;
  Recorder rec;
  SteppingClock clock{std::chrono::milliseconds(1)};
  RunFlag cancel{0};

  // Passes the address of the flag, so a change to cancel during a run is seen by the downloader.
  // Tests that build a context with nullptr cannot be cancelled.
  DownloadContext ctx() { return DownloadContext{rec.fn(), &cancel, clock.fn()}; }
  Status run(const std::vector<DownloadItem>& items) { return download_runtime_body(items, dir.path(), ctx()); }
};

TEST_F(DownloadTest, FreshFileIsFetchedVerifiedAndDone) {
  const std::string body = pattern_bytes(300000);
  http.route("/m.gguf", Route{body});
  Status st = ok_status();
  {
    // Held in its own scope so that it covers just the download; the modes checked below must come
    // from the downloader and not from a strict umask of the test run.
    UsualUmask usual;
    st = run({file_item("m", http.url("/m.gguf"), body)});
  }
  ASSERT_TRUE(st.ok()) << st.error();
  EXPECT_EQ(read_file(dir.path() / "models/m.gguf"), body);
  EXPECT_EQ(mode_of(dir.path() / "models/m.gguf"), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "models"), 0700u);
  EXPECT_FALSE(fs::exists(dir.path() / "models/m.part"));
  // Stage and item index. There is no download event, because the clock never gets 200 ms ahead.
  EXPECT_EQ(rec.stages(), (std::vector<std::string>{"verify#0", "done#0"}));
  auto done = rec.of_stage("done").at(0);
  EXPECT_TRUE(done["message"].is_null());
}

// Items are taken in order and the first failure ends the run. Finished items stay, and later ones
// are not even requested.
TEST_F(DownloadTest, FailureOnSecondItemLeavesThirdUntouched) {
  const std::string a = "aaaa", c = "cccc";
  http.route("/a", Route{a});
  http.route("/c", Route{c});
  auto st = run({file_item("a", http.url("/a"), a), file_item("b", http.url("/missing"), "b"),
                 file_item("c", http.url("/c"), c)});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "다운로드 응답 오류 HTTP 404 Not Found");
  EXPECT_EQ(rec.stages(), (std::vector<std::string>{"verify#0", "done#0"}));
  EXPECT_TRUE(fs::exists(dir.path() / "models/a.gguf"));
  EXPECT_FALSE(fs::exists(dir.path() / "models/b.gguf"));
  for (const auto& r : http.requests()) EXPECT_NE(r.path, "/c");
}

TEST_F(DownloadTest, InstalledFileWithUpperCaseDigestMakesNoRequest) {
  const std::string body = "model bytes";
  write_file(dir.path() / "models/m.gguf", body);
  auto item = file_item("m", http.url("/m"), body);
  // Digests are compared without regard to case. If they were not, the file would be taken for a
  // changed one and fetched again.
  for (auto& ch : *item.sha256) ch = static_cast<char>(std::toupper(ch));
  ASSERT_TRUE(run({item}).ok());
  EXPECT_TRUE(http.requests().empty());
  auto done = rec.of_stage("done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["message"], "이미 설치됨");
}

TEST_F(DownloadTest, ChangedInstalledFileIsFetchedAgain) {
  const std::string body = "new version";
  // The name and length match the new version, so only the digest can show that the file is out of
  // date.
  write_file(dir.path() / "models/m.gguf", "old version");
  http.route("/m", Route{body});
  ASSERT_TRUE(run({file_item("m", http.url("/m"), body)}).ok());
  EXPECT_EQ(read_file(dir.path() / "models/m.gguf"), body);
}

TEST_F(DownloadTest, ResumesPartFileWith206) {
  const std::string body = pattern_bytes(200000);
  write_file(dir.path() / "models/m.part", body.substr(0, 1000));
  // The two true values make the server honour Range and state a length in its HEAD answer; later
  // tests switch them off one at a time.
  http.route("/m", Route{body, 200, true, true, 50000, 0});
  clock.step = std::chrono::milliseconds(250);  // every read reports
  ASSERT_TRUE(run({file_item("m", http.url("/m"), body)}).ok());
  EXPECT_EQ(read_file(dir.path() / "models/m.gguf"), body);
  auto reqs = http.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  // The part holds bytes 0 to 999, so the transfer continues at offset 1000.
  EXPECT_EQ(reqs[1].range, "bytes=1000-");
  auto dl = rec.of_stage("download");
  ASSERT_FALSE(dl.empty());
  // Progress includes what was already on disk: the first report is above 1000, and the total is
  // the whole 200000, not the 199000 still to come.
  EXPECT_GT(dl.front()["downloaded"].get<uint64_t>(), 1000u);
  EXPECT_EQ(dl.front()["total"], 200000u);
  EXPECT_EQ(dl.back()["downloaded"], 200000u);
}

TEST_F(DownloadTest, ServerIgnoringRangeStartsOver) {
  const std::string body = pattern_bytes(100000);
  // If the full answer were appended to these bytes, or written over them from offset 1000, the
  // digest would not match.
  write_file(dir.path() / "models/m.part", std::string(1000, 'x'));  // not a prefix of the body
  http.route("/m", Route{body, 200, false, true, 10000, 0});
  clock.step = std::chrono::milliseconds(250);
  ASSERT_TRUE(run({file_item("m", http.url("/m"), body)}).ok());
  EXPECT_EQ(read_file(dir.path() / "models/m.gguf"), body);
  auto dl = rec.of_stage("download");
  ASSERT_FALSE(dl.empty());
  EXPECT_EQ(dl.back()["downloaded"], 100000u);  // counted from 0, not from the old 1,000
  EXPECT_EQ(http.requests().back().range, "bytes=1000-");
}

TEST_F(DownloadTest, CompletePartFilesAreTakenWithoutTransfer) {
  const std::string body = pattern_bytes(1000);
  // What happens to a part that is already as long as the file or longer, depending on whether
  // HEAD tells the length.
  struct Case {
    const char* name;
    bool head_length;
    size_t part_size;
    bool expect_ok;
  };
  const Case cases[] = {
      {"head size equals part", true, 1000, true},      // no GET at all
      {"416 on an exact part", false, 1000, true},      // GET answered 416
      {"416 on an overlong part", false, 1500, false},  // moved, then fails its digest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder and server for each case keep the requests counted below apart.
    ScratchDir d;
    LoopbackHttp server;
    Recorder r;
    server.route("/m", Route{body, 200, true, c.head_length});
    std::string part = body;
    // Leaves the body as it is for 1000 and adds 500 times z for 1500.
    part.resize(c.part_size, 'z');
    write_file(d.path() / "models/m.part", part);
    auto st = download_runtime_body({file_item("m", server.url("/m"), body)}, d.path(),
                                    DownloadContext{r.fn(), nullptr, clock.fn()});
    EXPECT_EQ(st.ok(), c.expect_ok);
    // Holds for the failing case too: the overlong part must go, or each later attempt would meet
    // the same 416 again.
    EXPECT_FALSE(fs::exists(d.path() / "models/m.part"));
    if (c.expect_ok) {
      EXPECT_EQ(read_file(d.path() / "models/m.gguf"), body);
    } else {
      EXPECT_EQ(st.error(), "m 모델 무결성 검증 실패(sha256 불일치)");
      EXPECT_FALSE(fs::exists(d.path() / "models/m.gguf"));
    }
    // With a known length the comparison with the part's size is enough; without it a GET has to
    // be sent to learn that nothing is left.
    EXPECT_EQ(server.count("GET"), c.head_length ? 0u : 1u);
  }
}

TEST_F(DownloadTest, WithoutContentLengthTotalFallsBack) {
  const std::string body = pattern_bytes(60000);
  http.route("/m", Route{body, 200, true, false, 20000, 0});
  clock.step = std::chrono::milliseconds(250);
  ASSERT_TRUE(run({file_item("m", http.url("/m"), body)}).ok());
  EXPECT_EQ(read_file(dir.path() / "models/m.gguf"), body);
  auto dl = rec.of_stage("download");
  ASSERT_FALSE(dl.empty());
  // With no length known the total stays at 1 while the count climbs to 60000, so a reader of
  // these events must expect downloaded to exceed total.
  for (const auto& e : dl) EXPECT_EQ(e["total"], 1u);
  EXPECT_EQ(dl.back()["downloaded"], 60000u);
}

TEST_F(DownloadTest, CancelMidTransferKeepsPartFile) {
  const std::string body = pattern_bytes(400000);
  http.route("/m", Route{body, 200, true, true, 8192, 5});
  clock.step = std::chrono::milliseconds(250);
  // Cancels from within the first progress event, which puts the stop in the middle of the
  // transfer without relying on timing.
  rec.on_event = [this](const nlohmann::ordered_json& p) {
    if (p["stage"] == "download") cancel = 1;
  };
  auto st = run({file_item("m", http.url("/m"), body), file_item("n", http.url("/n"), "n")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "다운로드를 취소했습니다");
  auto part = dir.path() / "models/m.part";
  // Unlike after a failed digest, the part is kept, so that a later run can resume from it.
  ASSERT_TRUE(fs::exists(part));
  EXPECT_GT(fs::file_size(part), 0u);
  EXPECT_LT(fs::file_size(part), body.size());
  EXPECT_FALSE(fs::exists(dir.path() / "models/m.gguf"));
  EXPECT_TRUE(rec.of_stage("verify").empty());
}

TEST_F(DownloadTest, CancelWhileTheServerNeverAnswersEndsTheDownload) {
  SilentListener hung;
  ASSERT_NE(hung.port(), 0);
  // The download needs its own thread because it blocks on a server that stays silent. The
  // future's destructor waits for that thread, so the cancel has to work for the test to end soon.
  auto done = std::async(std::launch::async, [&] { return run({file_item("m", hung.url("/m"), "m")}); });
  // Leaves time for the request to get under way, so that the cancel meets a waiting transfer and
  // not the check before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel = 1;
  // Without the cancel the request waits for the stall bound, an hour.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the cancel was not seen";
  auto st = done.get();
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "다운로드를 취소했습니다");
  EXPECT_FALSE(fs::exists(dir.path() / "models/m.gguf"));
}

TEST_F(DownloadTest, DigestMismatchDeletesFile) {
  http.route("/m", Route{"tampered"});
  auto st = run({file_item("m", http.url("/m"), "original")});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "m 모델 무결성 검증 실패(sha256 불일치)");
  EXPECT_FALSE(fs::exists(dir.path() / "models/m.gguf"));
  // The received bytes are known to be wrong, so keeping them as a part would spoil the next
  // attempt as well.
  EXPECT_FALSE(fs::exists(dir.path() / "models/m.part"));
}

TEST_F(DownloadTest, ProgressIsThrottledAndOrdered) {
  const std::string body = pattern_bytes(100000);
  http.route("/m", Route{body, 200, true, true, 10000, 0});
  // 1 ms per look: well under 200 ms in all, so no "download" event.
  ASSERT_TRUE(run({file_item("m", http.url("/m"), body)}).ok());
  EXPECT_TRUE(rec.of_stage("download").empty());

  // 150 ms per look: at most every second read reports.
  Recorder slow;
  // One look is 150 ms and not yet enough; two make 300 ms and allow a report.
  SteppingClock c150{std::chrono::milliseconds(150)};
  // The first half of the test installed the file; left in place it would be recognised and
  // nothing transferred.
  fs::remove(dir.path() / "models/m.gguf");
  ASSERT_TRUE(download_runtime_body({file_item("m", http.url("/m"), body)}, dir.path(),
                                    DownloadContext{slow.fn(), nullptr, c150.fn()})
                  .ok());
  auto dl = slow.of_stage("download");
  ASSERT_FALSE(dl.empty());
  uint64_t prev = 0;
  for (const auto& e : dl) {
    std::vector<std::string> keys;
    for (auto it = e.begin(); it != e.end(); ++it) keys.push_back(it.key());
    // The JSON type keeps insertion order, so this fixes the order of the fields as well as their
    // presence.
    EXPECT_EQ(keys,
              (std::vector<std::string>{"key", "label", "stage", "downloaded", "total", "index", "count", "message"}));
    // Strictly greater: no report may repeat a count or go back.
    EXPECT_GT(e["downloaded"].get<uint64_t>(), prev);
    prev = e["downloaded"].get<uint64_t>();
  }
  // Clock looks: one when the transfer begins, one per read; a report needs > 200 ms, i.e. two looks.
  EXPECT_LE(dl.size(), static_cast<size_t>(c150.looks.load()) / 2);
}

// An item is checked completely before anything is done for it, so a refusal leaves no event,
// request or folder behind.
TEST_F(DownloadTest, RefusedItemsTouchNothing) {
  http.route("/m", Route{"x"});
  struct Case {
    const char* name;
    DownloadItem item;
    std::string error;
  };
  // Backslashes count as separators: models\..\..\x.bin goes down one folder and up two, ending
  // above the root. The same count refuses bin/../../x as extract_to. A drive letter is refused on
  // every platform.
  const Case cases[] = {
      {"no digest", DownloadItem{"m", "음성 모델", http.url("/m"), "models/m.bin", std::nullopt, "file", {}},
       "음성 모델: 검증용 sha256 값이 없어 내려받지 않았습니다"},
      {"empty digest", DownloadItem{"m", "음성 모델", http.url("/m"), "models/m.bin", "", "file", {}},
       "음성 모델: 검증용 sha256 값이 없어 내려받지 않았습니다"},
      {"climbing dest", file_item("m", http.url("/m"), "x", "../outside.bin"), "잘못된 경로입니다"},
      {"drive dest", file_item("m", http.url("/m"), "x", "C:/x.bin"), "잘못된 경로입니다"},
      {"absolute dest", file_item("m", http.url("/m"), "x", "/tmp/x.bin"), "잘못된 경로입니다"},
      {"backslash climb", file_item("m", http.url("/m"), "x", "models\\..\\..\\x.bin"), "잘못된 경로입니다"},
      {"climbing extract_to",
       DownloadItem{"z", "z", http.url("/m"), "tmp/z.zip", sha_hex("x"), "zip", std::string("bin/../../x")},
       "잘못된 경로입니다"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder r;
    auto st = download_runtime_body({c.item}, dir.path(), DownloadContext{r.fn(), nullptr, clock.fn()});
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error(), c.error);
    EXPECT_TRUE(r.events.empty());
  }
  // Checked once after the loop, since all cases share this server and folder.
  EXPECT_TRUE(http.requests().empty());
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(DownloadTest, RunMakesTheRuntimeFolderFirst) {
  http.route("/m", Route{"abc"});
  // Neither level exists yet, so the missing parents have to be made too. An empty list still
  // creates the folder and sends no events.
  auto root = dir.path() / "fresh" / "runtime";
  ASSERT_TRUE(download_runtime({}, root, ctx()).ok());
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(rec.events.empty());
  ASSERT_TRUE(download_runtime({file_item("m", http.url("/m"), "abc")}, root, ctx()).ok());
  EXPECT_EQ(read_file(root / "models/m.gguf"), "abc");
}

TEST(DownloadToFile, FetchesAndRefusesErrorStatuses) {
  ScratchDir dir;
  LoopbackHttp http;
  http.route("/get-pip.py", Route{"print('pip')\n"});
  http.route("/gone", Route{"", 410});
  auto dest = dir.path() / "tmp" / "get-pip.py";
  // The tmp folder does not exist beforehand; the call has to make it. There is no digest to check
  // here, unlike for catalogue items.
  ASSERT_TRUE(download_to_file(http.url("/get-pip.py"), dest).ok());
  EXPECT_EQ(read_file(dest), "print('pip')\n");
  auto st = download_to_file(http.url("/missing"), dir.path() / "tmp" / "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "다운로드 응답 오류 HTTP 404 Not Found");
  // An error status must not leave an empty file or the error page under the wanted name.
  EXPECT_FALSE(fs::exists(dir.path() / "tmp" / "x"));
  EXPECT_EQ(download_to_file(http.url("/gone"), dest).error(), "다운로드 응답 오류 HTTP 410 Gone");
  // A port where nothing listens gives a failure without any HTTP status, which has its own
  // message.
  const std::uint16_t closed = qedrin::testing::closed_loopback_port();
  ASSERT_NE(closed, 0);
  auto refused = download_to_file("http://127.0.0.1:" + std::to_string(closed) + "/x", dir.path() / "y");
  ASSERT_FALSE(refused.ok());
  // Tests for the beginning only, because the reason after it comes from the network library or
  // the system.
  EXPECT_EQ(refused.error().rfind("다운로드 실패: ", 0), 0u);
}

TEST(DownloadItemJson, ObjectAndArrayForms) {
  // A null sha256 and an absent extract_to both read as no value, and the unknown field is
  // ignored. Reading accepts a missing digest; it is the download that refuses it.
  auto obj = download_item_from_json(nlohmann::json::parse(
      R"({"key":"k","label":"l","url":"u","dest_rel":"models/a","sha256":null,"kind":"file","other":1})"));
  ASSERT_TRUE(obj.ok()) << obj.error();
  EXPECT_FALSE(obj->sha256.has_value());
  EXPECT_FALSE(obj->extract_to.has_value());
  auto arr = download_item_from_json(nlohmann::json::parse(R"(["k","l","u","tmp/a.zip","ABC","zip","bin/a"])"));
  ASSERT_TRUE(arr.ok());
  // In the array form position decides: key, label, url, destination, digest, kind, then
  // extract_to. The digest keeps its case as given.
  EXPECT_EQ(*arr->extract_to, "bin/a");
  EXPECT_EQ(*arr->sha256, "ABC");
  EXPECT_FALSE(download_item_from_json(nlohmann::json::parse(R"(["k","l","u"])")).ok());
  // The second entry has no label. One bad entry fails the whole list, so no partial list is
  // returned.
  EXPECT_FALSE(download_items_from_json(nlohmann::json::parse(
                                            R"([{"key":"k","label":"l","url":"u","dest_rel":"d","kind":"file"},
                       {"key":"k","url":"u","dest_rel":"d","kind":"file"}])"))
                   .ok());
  // A field of the wrong type, here a number for kind, is reported as an error and not converted
  // to text.
  EXPECT_FALSE(
      download_item_from_json(nlohmann::json::parse(R"({"key":"k","label":"l","url":"u","dest_rel":"d","kind":3})"))
          .ok());
}

}  // namespace
}  // namespace qedrin::runtime
