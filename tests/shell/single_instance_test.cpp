/*
 * Checks, in a temporary runtime folder, that a folder's lock has one holder at a time and that a
 * JSON request sent with hand_over is answered by the callback given to serve. Taking the lock
 * yields an outcome and, once acquired, a descriptor that the caller closes. The channel calls
 * yield a result whose ok() is tested before its value is read. A channel is bound first, then
 * given its handler, and only then asked.
 */
#include "shell/single_instance.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_runtime_dir.h"

namespace qedrin::shell {
namespace {

using json = nlohmann::ordered_json;
using qedrin::testing::RuntimeDirTest;
using SingleInstance = RuntimeDirTest;

// flock belongs to the open file, so a second open in this process competes
// like a second program would.
TEST_F(SingleInstance, TheLockIsHeldUntilItsFileCloses) {
  InstanceLock first = take_instance_lock(runtime_.path());
  ASSERT_EQ(first.outcome, InstanceLock::acquired) << first.error;
  EXPECT_EQ(take_instance_lock(runtime_.path()).outcome, InstanceLock::held);
  ::close(first.fd);
  InstanceLock again = take_instance_lock(runtime_.path());
  EXPECT_EQ(again.outcome, InstanceLock::acquired);
  ::close(again.fd);
}

TEST_F(SingleInstance, AFolderThatCannotHoldTheLockIsReportedInKorean) {
  // Root bypasses permission bits, so mode 0500 would not make the lock fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  const auto ro = runtime_.path() / "ro";
  std::filesystem::create_directories(ro);
  ::chmod(ro.c_str(), 0500);
  InstanceLock lock = take_instance_lock(ro);
  ::chmod(ro.c_str(), 0700);
  EXPECT_EQ(lock.outcome, InstanceLock::failed);
  EXPECT_NE(lock.error.find("잠금 파일을 만들 수 없습니다"), std::string::npos) << lock.error;
}

TEST_F(SingleInstance, TheChannelIsPrivateAndAnswersEachRequest) {
  auto channel = HandoverChannel::bind(runtime_.path());
  ASSERT_TRUE(channel.ok()) << channel.error();
  struct stat st {};
  ASSERT_EQ(::stat((runtime_.path() / kHandoverSocketName).c_str(), &st), 0);
  // Masking with 0777 drops the file type bits, leaving owner read and write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  (*channel)->serve([](const json& req) { return json{{"ok", true}, {"echo", req["cmd"]}}; });
  for (const char* cmd : {"show", "where"}) {
    auto answer = hand_over(runtime_.path(), {{"cmd", cmd}});
    ASSERT_TRUE(answer.ok()) << answer.error();
    EXPECT_EQ((*answer)["echo"], cmd);
  }
}

TEST_F(SingleInstance, NoProgramToHandOverToFailsAfterThePatience) {
  // Nothing is bound in this folder, so the short limit keeps the wait small.
  auto answer = hand_over(runtime_.path(), {{"cmd", "show"}}, std::chrono::milliseconds(100));
  ASSERT_FALSE(answer.ok());
  EXPECT_NE(answer.error().find("연결할 수 없습니다"), std::string::npos);
}

}  // namespace
}  // namespace qedrin::shell
