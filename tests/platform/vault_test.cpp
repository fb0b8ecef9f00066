/*
 * Checks where the vault key file is looked for, and that the first seal creates a private key
 * whose sealed text opens again. The sealing test points the key path into a temporary folder, so
 * the user's own key is not involved.
 */
#include "platform/vault.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/temp_runtime_dir.h"

namespace qedrin::platform {
namespace {

using qedrin::testing::ScopedEnv;
using qedrin::testing::TempRuntimeDir;

TEST(Vault, KeyFileLocation) {
  struct Case {
    std::optional<std::string> override_file, xdg, home;
    std::string expected;
  };
  // A blank override and a relative XDG_CONFIG_HOME are both passed over.
  const Case cases[] = {
      {"/k/vault.key", "/x", "/h", "/k/vault.key"},
      {"  ", "/x", "/h", "/x/qedrin/vault.key"},
      {std::nullopt, "/x", "/h", "/x/qedrin/vault.key"},
      {std::nullopt, "relative/not/used", "/h", "/h/.config/qedrin/vault.key"},
      {std::nullopt, std::nullopt, "/h", "/h/.config/qedrin/vault.key"},
  };
  for (const Case& c : cases) {
    ScopedEnv a("VEY_CC_VAULT_KEY_FILE", c.override_file);
    ScopedEnv b("XDG_CONFIG_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(vault_key_path().string(), c.expected);
  }
}

TEST(Vault, SealsWithAPrivateKeyMadeOnFirstUse) {
  TempRuntimeDir dir;
  const auto key = dir.path() / "conf" / "qedrin" / "vault.key";
  ScopedEnv env("VEY_CC_VAULT_KEY_FILE", key.string());
  // Has to come before the first seal, while there is no key yet.
  EXPECT_EQ(vault_open("qvault1:AAAA"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(key)) << "reading never makes a key";

  auto a = vault_seal("비밀 값");
  auto b = vault_seal("비밀 값");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(vault_is_sealed(*a));
  EXPECT_NE(*a, *b) << "each seal has its own nonce";
  EXPECT_EQ(vault_open(*a), std::optional<std::string>("비밀 값"));
  EXPECT_EQ(vault_open(*b), std::optional<std::string>("비밀 값"));

  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::filesystem::file_size(key), 32u);

  // The key exists by now, so these texts are refused for what they are and not for want of a key.
  for (const char* bad : {"", "plain", "qvault1:", "qvault1:!!!not base64", "qvault1:QUJD"}) {
    EXPECT_EQ(vault_open(bad), std::nullopt) << bad;
  }
}

}  // namespace
}  // namespace qedrin::platform
