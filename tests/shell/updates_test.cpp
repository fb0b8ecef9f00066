/*
 * Checks that updater_config takes the endpoint and key from the environment only in a test build
 * with QEDRIN_TEST_COMMANDS set to "1", and otherwise keeps those of the context. Both override
 * variables stay set through all cases, so the build flag and the switch alone decide. The
 * built-in key must also parse and the built-in address use https.
 */
#include "shell/updates.h"

#include <gtest/gtest.h>

#include "support/temp_runtime_dir.h"
#include "update/minisign_keys.h"

namespace qedrin::shell {
namespace {

using qedrin::testing::ScopedEnv;

TEST(UpdaterConfig, TheTestOverrideNeedsATestBuildAndTheTestSwitch) {
  AppContext ctx;
  ctx.update_endpoint = kUpdateEndpoint;
  ctx.update_public_key = kUpdatePublicKey;
  ctx.version_text = kVersion;
  // The process id keeps runs at the same time from sharing this file.
  const auto key_file = std::filesystem::temp_directory_path() / ("qedrin-updates-test-" + std::to_string(getpid()));
  qedrin::testing::write_text(key_file, "untrusted comment: test key\nRWQ...\n");
  ScopedEnv endpoint("QEDRIN_UPDATE_ENDPOINT", "http://127.0.0.1:9/m.json");
  ScopedEnv key("QEDRIN_UPDATE_PUBKEY_FILE", key_file.string());
  struct Case {
    bool test_build;
    std::optional<std::string> switch_value;
    bool overridden;
  };
  const Case cases[] = {
      {false, "1", false},  // a release build ignores the environment
      {true, std::nullopt, false},
      {true, "0", false},
      {true, "1", true},
  };
  for (const auto& c : cases) {
    ScopedEnv on("QEDRIN_TEST_COMMANDS", c.switch_value);
    const auto got = updater_config(ctx, "/opt/qedrin/qedrin", c.test_build);
    EXPECT_EQ(got.endpoint, c.overridden ? "http://127.0.0.1:9/m.json" : kUpdateEndpoint) << c.test_build;
    // The variable names a file, and the key is its whole text, final newline included.
    EXPECT_EQ(got.public_key, c.overridden ? "untrusted comment: test key\nRWQ...\n" : kUpdatePublicKey);
    // A literal, so a change of kVersion has to be repeated here.
    EXPECT_EQ(got.current_version, "0.2.22");
    EXPECT_EQ(got.executable, "/opt/qedrin/qedrin");
  }
  std::filesystem::remove(key_file);
}

TEST(UpdaterConfig, TheBuiltInKeyIsAMinisignKeyAndTheAddressHttps) {
  EXPECT_TRUE(update::parse_public_key(kUpdatePublicKey).ok());
  EXPECT_EQ(std::string_view(kUpdateEndpoint).substr(0, 8), "https://");
}

}  // namespace
}  // namespace qedrin::shell
