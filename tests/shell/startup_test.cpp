/*
 * Checks how parse_shell_options turns arguments, a port text and two booleans for desktop and
 * native window support into a mode, a port and an action, or into an error. Tables hold the mode
 * rules and the mistakes, and single calls cover ports, version and help.
 */
#include "shell/startup.h"

#include <gtest/gtest.h>

namespace qedrin::shell {
namespace {

TEST(ShellOptions, ModeComesFromTheFlagsElseFromTheDesktop) {
  struct Case {
    std::vector<std::string> args;
    bool desktop, native;
    WindowMode mode;
    // True in the rows where a flag, not the desktop, settled the mode.
    bool given;
  } cases[] = {
      {{}, true, true, WindowMode::native, false},
      {{}, true, false, WindowMode::browser, false},
      {{}, false, true, WindowMode::headless, false},
      {{"--browser"}, true, true, WindowMode::browser, true},
      {{"--headless"}, true, true, WindowMode::headless, true},
      {{"--window"}, false, true, WindowMode::native, true},
      {{"--window", "--browser"}, true, true, WindowMode::browser, true},
  };
  // Without a flag, a missing desktop gives headless even when native windows are supported, while
  // --window gives native without a desktop. Given --window and then --browser, the later flag
  // decides.
  for (const auto& c : cases) {
    auto o = parse_shell_options(c.args, nullptr, c.desktop, c.native);
    ASSERT_TRUE(o.ok()) << o.error();
    EXPECT_EQ(o->mode, c.mode) << testing::PrintToString(c.args);
    EXPECT_EQ(o->mode_given, c.given);
    EXPECT_EQ(o->action, ShellAction::run);
  }
}

TEST(ShellOptions, PortsHelpVersionAndMistakes) {
  // The flag beats the 5000 passed as the environment's port, and 0 is an accepted value.
  auto o = parse_shell_options({"--port", "0"}, "5000", false, false);
  ASSERT_TRUE(o.ok());
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(parse_shell_options({}, "5000", false, false)->port, 5000);
  EXPECT_EQ(parse_shell_options({"--port=47000"}, nullptr, false, false)->port, 47000);
  EXPECT_EQ(parse_shell_options({"--version"}, nullptr, false, false)->action, ShellAction::version);
  EXPECT_EQ(parse_shell_options({"--version", "--help"}, nullptr, false, false)->action, ShellAction::help);

  struct Bad {
    std::vector<std::string> args;
    const char* env;
    bool native;
    // A fragment of the expected error, so the wording around it may change.
    const char* says;
  } bad[] = {
      {{"--frobnicate"}, nullptr, true, "--help"},
      {{"--port"}, nullptr, true, "포트 번호가 필요합니다"},
      {{"--port", "70000"}, nullptr, true, "포트 번호가 올바르지 않습니다"},
      {{}, "abc", true, "포트 번호가 올바르지 않습니다"},
      {{"--window"}, nullptr, false, "창 모드 없이"},
  };
  for (const auto& b : bad) {
    // The desktop is present in each of these rows, so --window fails for lack of native support
    // alone.
    auto r = parse_shell_options(b.args, b.env, true, b.native);
    ASSERT_FALSE(r.ok()) << testing::PrintToString(b.args);
    EXPECT_NE(r.error().find(b.says), std::string::npos) << r.error();
  }
  for (const char* word : {"--window", "--browser", "--headless", "--port", "QEDRIN_PORT", "VEY_CC_RUNTIME_DIR"})
    EXPECT_NE(help_text().find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace qedrin::shell
