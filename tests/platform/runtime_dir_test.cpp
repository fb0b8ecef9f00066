/*
 * Checks how the runtime folder is chosen, how its path is shown as text and which relative paths
 * may be used inside it. The override comes first, then XDG_DATA_HOME, then HOME with
 * .local/share, then the temporary folder, and a value that cannot be used passes the choice on to
 * the next. Tests that resolve the folder set these variables through ScopedEnv, because the
 * environment is shared by the whole process.
 */
#include "platform/runtime_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "support/temp_runtime_dir.h"

namespace qedrin::platform {
namespace {

namespace fs = std::filesystem;
using qedrin::testing::ScopedEnv;

// Added to every base except the override, which is the whole path already: "/x" gives
// "/x/Vey/callcenter/runtime", while "/srv/rt" stays as it is.
const fs::path kTail = fs::path("Vey") / "callcenter" / "runtime";

TEST(RuntimeDir, Resolution) {
  struct Case {
    const char* name;
    std::optional<std::string> override_dir, xdg, home, tmpdir;
    fs::path expected;
  };
  // An override of white space alone is ignored, but one with text keeps the spaces around it.
  const Case cases[] = {
      {"override wins", "/srv/rt", "/x", "/h", "/t", "/srv/rt"},
      {"override kept untrimmed", " /srv/rt ", "/x", "/h", "/t", " /srv/rt "},
      {"relative override as is", "rt", "/x", "/h", "/t", "rt"},
      {"blank override ignored", " \t\xE3\x80\x80", "/x", "/h", "/t", fs::path("/x") / kTail},
      {"empty override ignored", "", "/x", "/h", "/t", fs::path("/x") / kTail},
      {"ill-formed override ignored", "/srv/\xFF", "/x", "/h", "/t", fs::path("/x") / kTail},
      {"home when no XDG_DATA_HOME", std::nullopt, std::nullopt, "/h", "/t", fs::path("/h/.local/share") / kTail},
      {"empty XDG_DATA_HOME ignored", std::nullopt, "", "/h", "/t", fs::path("/h/.local/share") / kTail},
      {"relative XDG_DATA_HOME ignored", std::nullopt, "data", "/h", "/t", fs::path("/h/.local/share") / kTail},
      {"temporary folder last", std::nullopt, std::nullopt, std::nullopt, "/t", fs::path("/t") / kTail},
      {"ill-formed home skipped", std::nullopt, std::nullopt, "/h\xFF", "/t", fs::path("/t") / kTail},
  };
  // Case runs need a real temporary folder for TMPDIR to be honoured.
  testing::TempRuntimeDir scratch;
  for (const auto& c : cases) {
    const std::string tmp = (scratch.path() / "t").string();
    fs::create_directories(tmp);
    ScopedEnv o("VEY_CC_RUNTIME_DIR", c.override_dir);
    ScopedEnv x("XDG_DATA_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    // A row's "/t" only says that TMPDIR is set; the value used is the real folder made above.
    ScopedEnv t("TMPDIR", c.tmpdir ? std::optional<std::string>(tmp) : std::nullopt);
    fs::path expected = c.expected;
    // Rows that end in the temporary folder are moved to match: "/t/Vey/callcenter/runtime"
    // becomes the same tail under tmp.
    if (expected.string().starts_with("/t/")) expected = fs::path(tmp) / kTail;
    EXPECT_EQ(resolve_runtime_dir(), expected) << c.name;
  }
}

TEST(RuntimeDir, ResolvingCreatesNothing) {
  testing::TempRuntimeDir scratch;
  const fs::path data = scratch.path() / "data";
  ScopedEnv o("VEY_CC_RUNTIME_DIR", std::nullopt);
  ScopedEnv x("XDG_DATA_HOME", data.string());
  EXPECT_EQ(resolve_runtime_dir(), data / kTail);
  EXPECT_EQ(resolve_runtime_dir(), data / kTail);
  // Looks at the topmost folder of the path, so even a partly created tree would be noticed.
  EXPECT_FALSE(fs::exists(data));
  EXPECT_EQ(runtime_dir_text(), (data / kTail).string());
}

TEST(RuntimeDir, TextReplacesIllFormedBytes) {
  // Only the temporary folder can hold ill-formed bytes: the other sources
  // must be valid UTF-8 to be used at all.
  testing::TempRuntimeDir scratch;
  const fs::path odd = scratch.path() / "t\xFF";
  fs::create_directories(odd);
  ScopedEnv o("VEY_CC_RUNTIME_DIR", std::nullopt);
  ScopedEnv x("XDG_DATA_HOME", std::nullopt);
  ScopedEnv h("HOME", std::nullopt);
  ScopedEnv t("TMPDIR", odd.string());
  // The path itself keeps the raw byte and still names the real folder; only the text form below
  // replaces it, with the three UTF-8 bytes of U+FFFD.
  EXPECT_EQ(resolve_runtime_dir(), odd / kTail);
  EXPECT_EQ(runtime_dir_text(), (scratch.path() / "t\xEF\xBF\xBD" / kTail).string());
}

TEST(RuntimeRelativePath, RefusesPathsLeavingTheFolder) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  // Both slashes separate names, and a backslash comes back as "/". A ".." that is a whole name is
  // refused even where the path would stay inside, as in "models/..", while "." is kept as
  // written.
  const Case cases[] = {
      {"models/a.gguf", "models/a.gguf"},
      {"bin\\llama", "bin/llama"},
      {"tmp/./x.zip", "tmp/./x.zip"},
      {"a..b/..c", "a..b/..c"},  // dots inside a name are fine
      {"", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {"..", std::nullopt},
      {"../x", std::nullopt},
      {"models/../../x", std::nullopt},
      {"models\\..\\..\\x", std::nullopt},
      {"models/..", std::nullopt},
      {"C:/Windows", std::nullopt},
      {"c:x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime_relative_path(c.in), c.out) << c.in;
  // The length 6 counts the NUL; as a C string this would be just "bin".
  EXPECT_EQ(runtime_relative_path(std::string("bin\0/x", 6)), std::nullopt);
}

}  // namespace
}  // namespace qedrin::platform
