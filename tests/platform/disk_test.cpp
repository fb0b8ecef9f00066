/*
 * Checks that free space is positive for a folder that exists and 0 for one that does not, and
 * that the user data folder follows the environment variables set for one table row at a time.
 */
#include "platform/disk.h"

#include <gtest/gtest.h>

#include "support/temp_runtime_dir.h"

namespace qedrin::platform {
namespace {
using qedrin::testing::ScopedEnv;

TEST(FreeDisk, MeasuresExistingFoldersOnly) {
  EXPECT_GT(free_disk_bytes(std::filesystem::temp_directory_path()), 0u);
  EXPECT_EQ(free_disk_bytes("/no/such/folder/anywhere"), 0u);
}

TEST(FreeDisk, UserDataFolderPrecedence) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    std::string want;
  };
  const Case cases[] = {
      {"/data/local", "/data/xdg", "/home/u", "/data/local"},
      {std::nullopt, "/data/xdg", "/home/u", "/data/xdg"},
      {"", std::nullopt, "/home/u", "/home/u/.local/share"},
      {std::nullopt, std::nullopt, std::nullopt, "/"},
  };
  for (const auto& c : cases) {
    // An empty LOCALAPPDATA is passed over like an unset one, so the third row falls through to
    // HOME.
    ScopedEnv a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    EXPECT_EQ(user_data_folder(), std::filesystem::path(c.want));
  }
}

}  // namespace
}  // namespace qedrin::platform
