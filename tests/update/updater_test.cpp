/*
 * Runs the updater end to end against a loopback HTTP server. serve() publishes a manifest and an
 * artefact, check() turns the manifest into an offer with an id, and download_and_install() takes
 * that id. The running version is fixed at 0.2.22, so 0.2.23 counts as new. Tests of refused
 * installs also confirm that the program file and its folder are as before. The Korean texts are
 * fragments of expected error messages, so rewording a message means changing them here too.
 */
#include "update/updater.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <chrono>

#include <gtest/gtest.h>

#include "runtime/loopback_http.h"
#include "support/closed_port.h"
#include "update/minisign_keys.h"

namespace qedrin::update {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using qedrin::testing::LoopbackHttp;
using qedrin::testing::MinisignKeys;
using qedrin::testing::read_text;
using qedrin::testing::Route;
using qedrin::testing::SilentListener;
using qedrin::testing::write_text;

std::string base64(const std::string& text) {
  // sodium_init gives 1 when it has already run, so only a negative result is a failure.
  EXPECT_GE(sodium_init(), 0);
  std::string out(sodium_base64_encoded_len(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating zero that libsodium writes. For "x" it is 5, and
  // cutting one leaves the four characters "eA==".
  out.resize(out.size() - 1);
  return out;
}

// The signature field carries the whole minisign text, comment lines included, encoded once more
// in base64.
json manifest(const std::string& version, const std::string& url, const std::string& sig_text) {
  return {{"version", version},
          {"notes", "고친 점"},
          {"pub_date", "2026-12-15T09:00:00Z"},
          {"platforms", {{std::string(build_platform()), {{"url", url}, {"signature", base64(sig_text)}}}}}};
}

TEST(ManifestTest, ReadsOurPlatformsEntry) {
  MinisignKeys keys;
  keys.make_key("k");
  write_text(keys.dir() / "f", "x");
  const std::string sig = keys.sign("k", keys.dir() / "f");
  auto o = parse_manifest(manifest("v0.3.0", "https://example.invalid/q", sig).dump(), build_platform());
  ASSERT_TRUE(o.ok()) << o.error();
  // The leading "v" of the manifest's version is dropped.
  EXPECT_EQ(o->version_text, "0.3.0");
  EXPECT_EQ(o->notes, "고친 점");
  EXPECT_EQ(o->url, "https://example.invalid/q");

  // A manifest without platforms names one artefact for all.
  json flat = {{"version", "0.3.0"}, {"url", "http://127.0.0.1:1/q"}, {"signature", base64(sig)}};
  EXPECT_TRUE(parse_manifest(flat.dump(), build_platform()).ok());

  // Each case carries a fragment its error must contain, so that it cannot pass by failing for
  // some other reason.
  struct Bad {
    std::string text;
    const char* says;
  };
  json other = manifest("0.3.0", "https://x/q", sig);
  // The right side copies the entry before the assignment replaces the old object, so the entry is
  // moved under another platform's name with its contents unchanged.
  other["platforms"] = {{"windows-x86_64", other["platforms"][std::string(build_platform())]}};
  json no_version = manifest("0.3.0", "https://x/q", sig);
  no_version.erase("version");
  // Kept as a named string because the table below stores only a pointer to its text.
  const std::string platform(build_platform());
  // "[1]" is valid JSON but not an object, and must give the same message as broken text. "0.3"
  // lacks the third number, and the file: address has a scheme other than http or https.
  const Bad bad[] = {
      {"not json", "JSON"},
      {"[1]", "JSON"},
      {no_version.dump(), "version"},
      {manifest("0.3", "https://x/q", sig).dump(), "버전 형식"},
      {other.dump(), platform.c_str()},
      {manifest("0.3.0", "file:///etc/passwd", sig).dump(), "http(s)"},
      {manifest("0.3.0", "https://x/q", "not a signature").dump(), "서명 파일"},
      {json{{"version", "0.3.0"}, {"url", "https://x/q"}, {"signature", "%%%"}}.dump(), "base64"},
  };
  for (const auto& b : bad) {
    auto r = parse_manifest(b.text, build_platform());
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_NE(r.error().find(b.says), std::string::npos) << r.error();
  }
}

// A program file in a folder of its own, a loopback update server and keys.
class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ours_ = keys_.make_key("ours");
    keys_.make_key("theirs");
    // The program gets a folder to itself, so that counting the entries shows leftovers. It lies
    // inside the keys' folder and is removed along with it.
    folder_ = keys_.dir() / "bin";
    fs::create_directories(folder_);
    program_ = folder_ / "qedrin";
    write_text(program_, "old program");
    ::chmod(program_.c_str(), 0751);
    fresh_ = keys_.dir() / "fresh";
    // 300,011 bytes: well above the 100,000 limit used in the size test, and long enough to be cut
    // off halfway.
    write_text(fresh_, std::string(300000, 'n') + "new program");
  }
  Updater updater(const std::string& endpoint, UpdateLimits limits = {}) {
    // Signatures are judged against the key of "ours", so a file signed by "theirs" has to be
    // refused.
    return Updater(UpdaterConfig{endpoint, ours_, "0.2.22", program_, std::string(build_platform()), limits});
  }
  // Serves a manifest for `version` whose artefact is `served`, signed (over
  // the fresh file) by `signer` with the comment the release script writes
  // for `version`, unless another is given.
  void serve(const std::string& version, const std::string& served, const std::string& signer = "ours",
             Route artefact = {}, std::string comment = "") {
    // On linux-x86_64, version 0.2.23 gives "qedrin 0.2.23 linux-x86_64". An install compares this
    // signed text with what was offered.
    if (comment.empty()) comment = "qedrin " + version + " " + std::string(build_platform());
    artefact.body = served;
    http_.route("/q.bin", artefact);
    // Tests call serve() repeatedly on one server and rely on the newer route taking the place of
    // the older. Because the signature covers fresh_ and not the served bytes, passing other bytes
    // is enough to make a mismatch.
    http_.route("/m.json",
                Route{manifest(version, http_.url("/q.bin"), keys_.sign(signer, fresh_, false, comment)).dump()});
  }
  // Offers `version` and installs it; the install's failure.
  std::string refused_install(Updater& u) {
    auto offer = u.check();
    EXPECT_TRUE(offer.ok() && offer->is_object()) << (offer.ok() ? offer->dump() : offer.error());
    // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned, so
    // this return keeps the next line from reading an id that is not there.
    if (!offer.ok() || !offer->is_object()) return "";
    auto done = u.download_and_install((*offer)["rid"].get<std::uint64_t>());
    EXPECT_FALSE(done.ok());
    return done.ok() ? "" : done.error();
  }
  void expect_untouched() {
    EXPECT_EQ(read_text(program_), "old program");
    // The one entry is the program itself; a partial download left in the folder would make it
    // two.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1) << "a file left beside";
  }
  MinisignKeys keys_;
  LoopbackHttp http_;
  std::string ours_;
  fs::path folder_, program_, fresh_;
};

TEST_F(UpdaterTest, ANewerSignedVersionReplacesTheProgramWithItsPermissions) {
  serve("0.2.23", read_text(fresh_));
  auto u = updater(http_.url("/m.json"));
  auto offer = u.check();
  ASSERT_TRUE(offer.ok()) << offer.error();
  ASSERT_TRUE(offer->is_object());
  EXPECT_EQ((*offer)["version"], "0.2.23");
  EXPECT_EQ((*offer)["currentVersion"], "0.2.22");
  EXPECT_EQ((*offer)["body"], "고친 점");
  EXPECT_EQ((*offer)["date"], "2026-12-15T09:00:00Z");
  std::uint64_t last = 0;
  auto done = u.download_and_install((*offer)["rid"].get<std::uint64_t>(), [&](std::uint64_t n) { last = n; });
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_text(program_), read_text(fresh_));
  // The last reported number equals the file size, so the callback receives a running total, not
  // the size of each piece.
  EXPECT_EQ(last, fs::file_size(fresh_));
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  // The mask removes the file type bits. 0751 is an uncommon mode, so a replacement created with
  // ordinary default permissions would not match it.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

// A program ended during a download leaves its side file; the next install
// removes those older than any download, never one that may be under way.
TEST_F(UpdaterTest, AnInstallRemovesTheSideFilesOfInstallsThatNeverEnded) {
  const fs::path old_side = folder_ / ".qedrin.update-AbC123";
  const fs::path young_side = folder_ / ".qedrin.update-XyZ789";
  const fs::path theirs = folder_ / ".qedrin.update-notes.txt";
  for (const auto& p : {old_side, young_side, theirs}) write_text(p, "part");
  // old_side and theirs are both set two hours back, while young_side keeps the time of writing.
  // Age alone therefore tells the first two names apart, and the name alone, six characters after
  // the dash against "notes.txt", protects the third.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::hours(2);
  fs::last_write_time(old_side, long_ago);
  fs::last_write_time(theirs, long_ago);
  serve("0.2.23", read_text(fresh_));
  auto u = updater(http_.url("/m.json"));
  auto offer = u.check();
  ASSERT_TRUE(offer.ok() && offer->is_object());
  ASSERT_TRUE(u.download_and_install((*offer)["rid"].get<std::uint64_t>()).ok());
  EXPECT_EQ(read_text(program_), read_text(fresh_));
  EXPECT_FALSE(fs::exists(old_side));
  EXPECT_TRUE(fs::exists(young_side)) << "another copy's install may be under way";
  EXPECT_TRUE(fs::exists(theirs)) << "not a name an install makes";
}

TEST_F(UpdaterTest, TheSameOrAnOlderVersionIsNoOffer) {
  // By semantic versioning, 0.2.22-rc.1 comes before 0.2.22, and the part after "+" does not
  // count, so the last entry equals the running version. 0.1.99 would look newer if the final
  // number were compared on its own.
  for (const char* version : {"0.2.22", "0.2.21", "0.1.99", "0.2.22-rc.1", "v0.2.22+build.9"}) {
    serve(version, read_text(fresh_));
    auto offer = updater(http_.url("/m.json")).check();
    ASSERT_TRUE(offer.ok()) << offer.error();
    // Having nothing to offer is a success with a null value, not an error.
    EXPECT_TRUE(offer->is_null()) << version;
  }
}

TEST_F(UpdaterTest, AnUnverifiedDownloadLeavesTheProgramUntouched) {
  const std::string good = read_text(fresh_);
  std::string tampered = good;
  // One byte changes from 'n' to 'X' and the length stays the same, so the size cannot give it
  // away.
  tampered[5] = 'X';
  Route cut;
  cut.content_length = false;  // a connection that ends early, without a length to tell
  struct Case {
    const char* name;
    std::string served;
    std::string signer;
    Route route;
    const char* says;
  };
  // Three cases share a message because the key id matches and only the signature over the bytes
  // fails. The other key is recognised by its id. The truncated body has 150,005 of the 300,011
  // bytes.
  const Case cases[] = {
      {"tampered", tampered, "ours", {}, "서명이 맞지 않습니다"},
      {"other key", good, "theirs", {}, "다른 열쇠"},
      {"truncated", good.substr(0, good.size() / 2), "ours", cut, "서명이 맞지 않습니다"},
      {"empty", "", "ours", {}, "서명이 맞지 않습니다"},
  };
  for (const auto& c : cases) {
    // Each round uses the same program file, so the check at the end of one round also confirms
    // the starting state of the next.
    serve("0.2.23", c.served, c.signer, c.route);
    auto u = updater(http_.url("/m.json"));
    auto offer = u.check();
    ASSERT_TRUE(offer.ok() && offer->is_object()) << c.name;
    auto done = u.download_and_install((*offer)["rid"].get<std::uint64_t>());
    ASSERT_FALSE(done.ok()) << c.name;
    EXPECT_NE(done.error().find(c.says), std::string::npos) << c.name << ": " << done.error();
    expect_untouched();
  }
}

TEST_F(UpdaterTest, AGenuineSignatureOfAnotherBuildInstallsNothing) {
  const std::string platform(build_platform());
  // Picks an architecture that differs from this build's, whichever of the two it runs on.
  const std::string other_platform = platform == "linux-aarch64" ? "linux-x86_64" : "linux-aarch64";
  // Each a genuine signature by our key over the very file served.
  const std::string comments[] = {
      "qedrin 0.2.10 " + platform,  // an older release offered as a newer one
      "qedrin 0.2.23 " + other_platform, "qedrin test",
      "other 0.2.23 " + platform,        "qedrin 0.2.23 " + platform + " extra",
  };
  // The last comment starts with the accepted text and adds a word, so comparing only the
  // beginning would let it through. "qedrin test" is what sign() writes when no comment is given.
  for (const std::string& comment : comments) {
    serve("0.2.23", read_text(fresh_), "ours", {}, comment);
    // The signed comment arrives with the manifest, so the refusal can come before any download.
    // With n requests before, there must be n + 1 after; a second new one would be for /q.bin.
    const std::size_t fetched = http_.count("GET");
    auto u = updater(http_.url("/m.json"));
    const std::string why = refused_install(u);
    EXPECT_NE(why.find("업데이트 파일을 믿을 수 없어 설치하지 않았습니다"), std::string::npos)
        << comment << ": " << why;
    EXPECT_NE(why.find(comment), std::string::npos) << why;
    EXPECT_EQ(http_.count("GET"), fetched + 1) << comment << ": only the manifest, not the artefact, was fetched";
    expect_untouched();
  }
  // The same file under the comment of what is offered installs.
  serve("0.2.23", read_text(fresh_));
  // This differs from the refused rounds only in the comment, which shows that nothing else caused
  // the refusals.
  auto u = updater(http_.url("/m.json"));
  auto offer = u.check();
  ASSERT_TRUE(offer.ok() && offer->is_object());
  auto done = u.download_and_install((*offer)["rid"].get<std::uint64_t>());
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_EQ(read_text(program_), read_text(fresh_));
}

TEST_F(UpdaterTest, AStallingServerEndsTheCheckAndTheDownloadInTime) {
  // The stall limit is shorter than the download limit, so a silent connection and a slow but
  // steady one are ended by different bounds.
  UpdateLimits quick;
  quick.check = std::chrono::seconds(3);
  quick.download = std::chrono::seconds(2);
  quick.stall = std::chrono::seconds(1);
  const auto started = std::chrono::steady_clock::now();
  SilentListener silent;
  auto check = updater(silent.url("/m.json"), quick).check();
  ASSERT_FALSE(check.ok());
  EXPECT_NE(check.error().find("제시간에"), std::string::npos) << check.error();

  // An artefact that trickles in forever is cut by the whole-download bound.
  Route trickle;
  // 64 bytes every 100 ms is 640 bytes a second, so 300,011 bytes would need nearly eight minutes.
  // The gaps stay far below the one-second stall limit, which leaves the two-second download limit
  // to end it.
  trickle.chunk = 64;
  trickle.chunk_delay_ms = 100;
  serve("0.2.23", read_text(fresh_), "ours", trickle);
  auto u = updater(http_.url("/m.json"), quick);
  const std::string why = refused_install(u);
  EXPECT_NE(why.find("업데이트 파일을 받지 못했습니다"), std::string::npos) << why;
  EXPECT_NE(why.find("제시간에"), std::string::npos) << why;
  expect_untouched();
  // Generous: the point is that both come back at all.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

TEST_F(UpdaterTest, AnArtefactOverTheSizeLimitIsBrokenOff) {
  UpdateLimits small;
  // The manifest is far smaller than this, and check() must still succeed; the limit takes effect
  // during the install.
  small.max_artefact_bytes = 100000;
  std::string huge = read_text(fresh_);  // 300 kB, wrongly signed or not: never fully read
  serve("0.2.23", huge);
  auto u = updater(http_.url("/m.json"), small);
  auto offer = u.check();
  ASSERT_TRUE(offer.ok() && offer->is_object());
  std::uint64_t last = 0;
  auto done = u.download_and_install((*offer)["rid"].get<std::uint64_t>(), [&](std::uint64_t n) { last = n; });
  ASSERT_FALSE(done.ok());
  EXPECT_NE(done.error().find("너무 큽니다"), std::string::npos) << done.error();
  // The callback must not report a count above the limit, even though the file is three times as
  // large.
  EXPECT_LE(last, small.max_artefact_bytes);
  expect_untouched();
}

TEST_F(UpdaterTest, FailuresBeforeTheFileIsCheckedLeaveTheProgramUntouched) {
  // The artefact is gone by the time of the install.
  serve("0.2.23", read_text(fresh_));
  auto u = updater(http_.url("/m.json"));
  auto offer = u.check();
  ASSERT_TRUE(offer.ok() && offer->is_object());
  // The route changes after check(), so the offer is still valid and only the download meets the
  // 404.
  http_.route("/q.bin", Route{"", 404});
  auto gone = u.download_and_install((*offer)["rid"].get<std::uint64_t>());
  ASSERT_FALSE(gone.ok());
  EXPECT_NE(gone.error().find("404"), std::string::npos) << gone.error();
  expect_untouched();
  // An id that no check handed out.
  EXPECT_FALSE(u.download_and_install(999).ok());

  // A bad built-in key refuses every install.
  Updater broken(UpdaterConfig{http_.url("/m.json"), "", "0.2.22", program_});
  // The artefact is put back so that the empty key is the only cause left.
  http_.route("/q.bin", Route{read_text(fresh_)});
  // The check passes even with an empty key: the key matters only once an install begins.
  auto o2 = broken.check();
  ASSERT_TRUE(o2.ok() && o2->is_object());
  EXPECT_FALSE(broken.download_and_install((*o2)["rid"].get<std::uint64_t>()).ok());
  expect_untouched();

  // A program folder we cannot write to.
  ::chmod(folder_.c_str(), 0555);
  // Root can write in spite of mode 0555, so the case runs only where the folder really refuses
  // writing.
  if (::access(folder_.c_str(), W_OK) != 0) {
    // A fresh check supplies a new id, so the case does not depend on the one used for the failed
    // download.
    auto o3 = u.check();
    auto refused = u.download_and_install((*o3)["rid"].get<std::uint64_t>());
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().find("프로그램 폴더"), std::string::npos) << refused.error();
  }
  ::chmod(folder_.c_str(), 0755);
  expect_untouched();
}

TEST_F(UpdaterTest, AnUnreachableOrBrokenServerFailsTheCheck) {
  // Nothing listens on this port, so the connection itself fails, unlike the 500 below, where a
  // server does answer.
  const auto port = qedrin::testing::closed_loopback_port();
  auto down = updater("http://127.0.0.1:" + std::to_string(port) + "/m.json").check();
  ASSERT_FALSE(down.ok());
  EXPECT_NE(down.error().find("업데이트 정보를 받지 못했습니다"), std::string::npos) << down.error();
  http_.route("/m.json", Route{"", 500});
  EXPECT_FALSE(updater(http_.url("/m.json")).check().ok());
  // 2 << 20 is 2,097,152 bytes. Spaces alone are not valid JSON either, so an error about the size
  // shows that the limit is applied before parsing.
  http_.route("/m.json", Route{std::string(2 << 20, ' ')});
  auto huge = updater(http_.url("/m.json")).check();
  ASSERT_FALSE(huge.ok());
  EXPECT_NE(huge.error().find("너무 큽니다"), std::string::npos) << huge.error();
}

}  // namespace
}  // namespace qedrin::update
