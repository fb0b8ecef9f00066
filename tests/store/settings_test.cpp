/*
 * Tests reading and writing of application settings, where certain credential keys are sealed
 * before they are stored and opened again on reading. The tests compare what get_setting returns
 * with the raw column, and in one case with the bytes of the database files. Others replace or
 * remove the key file to see how reads and writes behave when sealing or opening is impossible.
 */
#include "store/settings.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fstream>
#include <iterator>

#include "platform/vault.h"
#include "support/store_runtime.h"

namespace qedrin::store {
namespace {

using testing::StoreTest;
using Opt = std::optional<std::string>;

// A failed read returns a marker text, so it cannot pass for an absent setting in a comparison
// with nullopt.
Opt get(Store& s, const std::string& key) {
  auto v = get_setting(s, key);
  EXPECT_TRUE(v.ok()) << v.error();
  return v.ok() ? *v : Opt{"<error>"};
}

// A file that cannot be opened gives an empty string, so a database without a -wal file needs no
// special case.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(StoreTest, SettingsKeepValuesExactly) {
  EXPECT_EQ(get(*store, "recordings_folder"), std::nullopt);
  struct Case {
    const char* key;
    const char* value;
  };
  // Surrounding blanks, empty text and line breaks must survive unchanged. HF_TOKEN shows that
  // only the lower-case key is a credential, and that keys differing in case are separate
  // settings.
  const Case cases[] = {{"recordings_folder", "  /녹음/폴더 "},
                        {"schedule_enabled", ""},
                        {"global_notice", "공지\n두 줄"},
                        {"HF_TOKEN", "capital letters are a plain key"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set_setting(*store, c.key, c.value).ok()) << c.key;
    EXPECT_EQ(get(*store, c.key), Opt{c.value}) << c.key;
  }
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key='HF_TOKEN'"), "capital letters are a plain key");
  EXPECT_EQ(get(*store, "hf_token"), std::nullopt);

  // Writing an existing key replaces its row instead of adding a second one.
  ASSERT_TRUE(set_setting(*store, "recordings_folder", "/second").ok());
  EXPECT_EQ(get(*store, "recordings_folder"), Opt{"/second"});
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings WHERE key='recordings_folder'"), "1");

  // A row holding NULL reads the same as no row, unlike the empty text above.
  sql("INSERT INTO app_settings(key, value) VALUES('null_value', NULL)");
  EXPECT_EQ(get(*store, "null_value"), std::nullopt);
}

TEST_F(StoreTest, CredentialsAreSealedInTheFileAndReadBackPlain) {
  const std::vector<std::pair<std::string, std::string>> secrets = {{"hf_token", "hf_qzXsecretTOKEN0123456789"},
                                                                    {"remote_gpu_key", "gpu-key-ABCDEFGHIJ"},
                                                                    {"missed_token", "패스프레이즈-비밀123"},
                                                                    {"remote_agent_key", "agent-key-ZYXWVUTSRQ"}};
  for (const auto& [key, value] : secrets) ASSERT_TRUE(set_setting(*store, key, value).ok()) << key;
  for (const auto& [key, value] : secrets) {
    EXPECT_EQ(get(*store, key), Opt{value}) << key;
    // Reads the column past get_setting, which would already have opened the value.
    EXPECT_TRUE(platform::vault_is_sealed(scalar("SELECT value FROM app_settings WHERE key='" + key + "'")));
  }
  store->close();  // flush everything into the files
  const std::string bytes = file_bytes(db_path()) + file_bytes(db_path() + "-wal");
  // Proves the files were really read; with empty bytes the searches below would pass without
  // testing anything.
  ASSERT_NE(bytes.find("app_settings"), std::string::npos);
  for (const auto& [key, value] : secrets) {
    EXPECT_EQ(bytes.find(value), std::string::npos) << key << " is readable in the database file";
  }
  // An empty value is stored as empty text, not sealed.
  ASSERT_TRUE(set_setting(*store, "missed_token", "").ok());
  EXPECT_EQ(get(*store, "missed_token"), Opt{""});
  EXPECT_EQ(scalar("SELECT value FROM app_settings WHERE key='missed_token'"), "");
}

TEST_F(StoreTest, LegacyPlainCredentialStillReadsAndIsSealedOnTheNextWrite) {
  // Inserted with raw SQL because set_setting would seal the value.
  sql("INSERT INTO app_settings(key, value) VALUES('hf_token', 'hf_plain_from_before')");
  EXPECT_EQ(get(*store, "hf_token"), Opt{"hf_plain_from_before"});
  ASSERT_TRUE(set_setting(*store, "hf_token", "hf_plain_from_before").ok());
  EXPECT_TRUE(platform::vault_is_sealed(scalar("SELECT value FROM app_settings WHERE key='hf_token'")));
  EXPECT_EQ(get(*store, "hf_token"), Opt{"hf_plain_from_before"});
}

TEST_F(StoreTest, ACredentialThatCannotBeOpenedReadsAsAbsent) {
  ASSERT_TRUE(set_setting(*store, "remote_gpu_key", "the-key").ok());
  const std::string key_file = vault_key_path().string();
  // Kept so the right key can be put back after the damaged ones have been tried.
  const std::string original = file_bytes(key_file);
  ASSERT_EQ(original.size(), 32u);

  struct Case {
    const char* what;
    std::string key_bytes;  // empty: no key file at all
  };
  std::string other(32, '\0');
  randombytes_buf(other.data(), other.size());
  const Case cases[] = {
      {"another user's key", other}, {"a truncated key", original.substr(0, 16)}, {"no key file", ""}};
  // The key file is replaced between reads on the same open store, so each read must notice the
  // current file.
  for (const Case& c : cases) {
    std::filesystem::remove(key_file);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next read.
    if (!c.key_bytes.empty()) std::ofstream(key_file, std::ios::binary) << c.key_bytes;
    EXPECT_EQ(get(*store, "remote_gpu_key"), std::nullopt) << c.what;
  }
  std::filesystem::remove(key_file);
  std::ofstream(key_file, std::ios::binary) << original;
  // With the original key back the value opens again, so the failed reads did not alter or delete
  // the row.
  EXPECT_EQ(get(*store, "remote_gpu_key"), Opt{"the-key"});

  // The right key is in place here, so only the overwritten last four characters can make the
  // value unreadable.
  sql("UPDATE app_settings SET value=substr(value, 1, length(value) - 4) || 'AAAA' WHERE key='remote_gpu_key'");
  EXPECT_EQ(get(*store, "remote_gpu_key"), std::nullopt) << "a damaged sealed value";
}

TEST_F(StoreTest, ASealingFailureStoresNothingAndNamesNoSecret) {
  // The key file's folder cannot be made: a file is in the way.
  std::ofstream(runtime_.path() / "config") << "x";
  // The write must fail instead of falling back to storing the credential as plain text, and the
  // error must not quote it.
  auto s = set_setting(*store, "hf_token", "hf_do_not_show_me");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().find("hf_do_not_show_me"), std::string::npos) << s.error();
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings"), "0");
}

// Runs against the process-wide connection from db_conn instead of a store owned by the fixture.
class GlobalSettings : public qedrin::testing::StoreRuntimeTest {};

TEST_F(GlobalSettings, TheProcessConnectionLivesInTheRuntimeFolder) {
  ASSERT_TRUE(set_setting(db_conn(), "hf_token", "hf_global").ok());
  EXPECT_TRUE(std::filesystem::exists(runtime_.path() / "archive.db"));
  auto v = get_setting(db_conn(), "hf_token");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(*v, Opt{"hf_global"});
}

}  // namespace
}  // namespace qedrin::store
