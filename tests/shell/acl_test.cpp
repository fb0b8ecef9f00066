/*
 * Checks what the shell lets a page do and how it describes itself. The first tests cover the
 * permission lookup by command key and window label, then the targets that may go to the desktop's
 * opener and what its exit code means. The rest build an application context from assets, read the
 * content security policy derived from it, and hold the embedded page and the version parser to
 * their rules.
 */
#include "shell/acl.h"

#include <gtest/gtest.h>

#include <fstream>

#include "shell/app_context.h"
#include "shell/plugins.h"
#include "shell/system_open.h"
#include "support/standins.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::shell {
namespace {

TEST(Acl, GrantsTheDefaultSetsToMainAndConsultWindows) {
  // Pins the size of the granted set, so adding or dropping a grant has to be repeated here.
  EXPECT_EQ(acl_granted_keys().size(), 102u);
  struct Case {
    const char* key;
    const char* label;
    bool allowed;
  };
  // A label passes if it is exactly "main" or begins with "consult-", in that case. Keys are
  // compared whole, so a trailing space is enough to refuse one, and a plugin is not granted as a
  // unit: shell|open passes while shell|execute does not.
  const Case cases[] = {
      {"plugin:event|listen", "main", true},
      {"plugin:dialog|open", "consult-unknown-0", true},
      {"plugin:updater|check", "consult-01012345678-3", true},
      {"plugin:process|restart", "main", true},
      {"plugin:shell|open", "consult-x-1", true},
      {"plugin:event|listen", "consult", false},  // no dash
      {"plugin:event|listen", "consultx-1", false},
      {"plugin:event|listen", "Main", false},
      {"plugin:event|listen", "", false},
      {"plugin:window|close", "main", false},
      {"plugin:window|set_title", "main", false},
      {"plugin:webview|create_webview_window", "main", false},
      {"plugin:shell|execute", "main", false},
      {"plugin:shell|spawn", "consult-a-1", false},
      {"plugin:event|listen ", "main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(acl_allows(c.key, c.label), c.allowed) << c.key << " from " << c.label;
  EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
}

TEST(OpenWithSystem, OnlyWebAddressesAndExistingFolders) {
  const std::string tmp = ::testing::TempDir();
  struct Case {
    std::string target;
    bool ok;
  };
  const Case cases[] = {
      {"https://example.com/guide", true},
      {"HTTP://127.0.0.1:8080/", true},
      {tmp, true},
      {"/etc/passwd", false},  // a file could be run by its handler
      {"file:///etc", false},
      {"javascript:alert(1)", false},
      {"https://", false},
      {"https:///etc", false},
      {"https://a.example/\nx", false},
      {"relative/folder", false},
      {"/no/such/folder", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_open_target(c.target).ok(), c.ok) << c.target;
}

// The desktop's opener that finds no program for a folder (no file manager)
// says so by its exit code; the settings' 폴더 열기 must then say it failed.
TEST(OpenWithSystem, AnOpenerThatFindsNoProgramIsAFailure) {
  qedrin::testing::TempRuntimeDir dir;
  qedrin::testing::SearchPath path(dir.path() / "path");
  // A script of this name in the search path's folder takes the place of the desktop's own opener.
  const auto opener = path.dir() / "xdg-open";
  struct Case {
    const char* script;
    const char* error;  // nullptr: success
  };
  const Case cases[] = {
      {"echo 'xdg-open: no method available' >&2; exit 3",
       "열 수 있는 프로그램을 찾지 못했습니다 (xdg-open 종료 코드 3)"},
      {"exit 0", nullptr},
      {"exec /bin/sleep 4", nullptr},  // still showing it: handed over
  };
  for (const auto& c : cases) {
    // The temporary stream closes at the end of the statement, so the whole script is in the file
    // before it is run.
    std::ofstream(opener, std::ios::trunc) << "#!/bin/sh\n" << c.script << "\n";
    // A file made by ofstream has no execute permission.
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const Status opened = open_with_system(dir.path().string());
    if (c.error) {
      ASSERT_FALSE(opened.ok()) << c.script;
      EXPECT_EQ(opened.error(), c.error);
    } else {
      EXPECT_TRUE(opened.ok()) << c.script << ": " << opened.error();
    }
  }
}

TEST(AppContext, PolicyCarriesTheScriptHash) {
  AssetSet assets;
  assets.files["/index.html"] = Asset{"text/html", "", "<html></html>"};
  // The single quotes belong to the value: a policy lists a hash as a quoted source, and the text
  // is appended as it stands.
  assets.script_hash = "'sha256-abc='";
  auto ctx = build_app_context(std::move(assets));
  ASSERT_TRUE(ctx.ok()) << ctx.error();
  // The version and window sizes are pinned; changing them in the application means changing them
  // here.
  EXPECT_EQ(ctx->version.major, 0);
  EXPECT_EQ(ctx->version.minor, 2);
  EXPECT_EQ(ctx->version.patch, 22);
  EXPECT_EQ(ctx->main_window.width, 1180);
  EXPECT_EQ(ctx->main_window.min_height, 640);
  const auto policy = page_policy(*ctx);
  EXPECT_EQ(policy.rfind("default-src 'self'; img-src", 0), 0u);
  EXPECT_NE(policy.find("connect-src 'self' ipc: http://ipc.localhost https://"), std::string::npos);
  // script-src is the last directive, so matching the end of the policy also shows that no further
  // script source follows the hash.
  EXPECT_TRUE(policy.ends_with("; script-src 'self' 'sha256-abc='")) << policy;
  EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);
}

// One script element, the entry, whose hash the policy names (the browser
// tests compare it with the served script); every other script is the
// page's own, preloaded by index.html.
TEST(AppContext, EmbeddedPageHasOneHashedEntryScript) {
  auto assets = load_assets(embedded_files(), embedded_script_hash());
  ASSERT_TRUE(assets.ok()) << assets.error();
  const Asset* index = assets->find("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(assets->script_hash.rfind("'sha256-", 0), 0u);
  std::size_t elements = 0;
  // Counts opening tags only, since "</script" has a slash after the bracket.
  for (auto at = index->raw.find("<script"); at != std::string::npos; at = index->raw.find("<script", at + 1))
    ++elements;
  EXPECT_EQ(elements, 1u) << index->raw;
  int scripts = 0;
  for (const auto& [path, a] : assets->files) {
    if (!path.ends_with(".js")) continue;
    ++scripts;
    // The quotes make the whole path match, so a longer path ending in the same text does not
    // count.
    EXPECT_NE(index->raw.find("\"" + path + "\""), std::string::npos) << path << " is not loaded by index.html";
  }
  // Keeps the loop above from passing because it found no script to check.
  EXPECT_GE(scripts, 1);
}

TEST(AppContext, VersionTexts) {
  EXPECT_TRUE(parse_semver("0.2.22").ok());
  // Exactly three numeric parts are accepted, with no prefix and no leading zero: "0" is a valid
  // part, "02" is not.
  for (const char* bad : {"0.2", "0.2.22.1", "v0.2.22", "0.02.1", "0.2.x", ""})
    EXPECT_FALSE(parse_semver(bad).ok()) << bad;
}

}  // namespace
}  // namespace qedrin::shell
