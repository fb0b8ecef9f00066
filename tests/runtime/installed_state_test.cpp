/*
 * Checks what the runtime folder reports about itself: which labelled paths exist in it, and
 * whether the diarization environment is ready. Answers are compared as whole lists, so order,
 * repeats and the untouched labels count as much as the true or false values.
 */
#include "runtime/runtime_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "runtime/diarize_setup.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::runtime {
namespace {

namespace fs = std::filesystem;
using qedrin::testing::ScopedEnv;

using InstalledState = testing::RuntimeDirTest;

TEST_F(InstalledState, AnswersPresenceInOrder) {
  runtime_.write_file("models/ggml-small.bin", "m");
  fs::create_directories(runtime_.path() / "bin" / "llama");
  // Something outside the runtime folder that a bad path could reach.
  const fs::path outside = runtime_.path().parent_path() / (runtime_.path().filename().string() + "-outside");
  // The folder really exists, so a false answer for it below shows that the path was refused, not
  // that nothing was there.
  fs::create_directories(outside);
  const std::string out_name = outside.filename().string();

  const std::vector<std::pair<std::string, std::string>> items = {
      {"whisper:models/ggml-small.bin", "models/ggml-small.bin"},
      {"gemma:models/gemma.gguf", "models/gemma.gguf"},
      {"llama:bin/llama", "bin/llama"},
      {"llama:bin\\llama", "bin\\llama"},
      {"llama:bin/llama", "bin/llama"},  // duplicates answered again
      {"abs", outside.string()},
      {"up", "../" + out_name},
      {"up-back", "models\\..\\..\\" + out_name},
      {"etc", "/etc"},
  };
  const std::vector<std::pair<std::string, bool>> expected = {
      {"whisper:models/ggml-small.bin", true},
      {"gemma:models/gemma.gguf", false},
      {"llama:bin/llama", true},
      {"llama:bin\\llama", true},
      {"llama:bin/llama", true},
      {"abs", false},
      {"up", false},
      {"up-back", false},
      {"etc", false},
  };
  EXPECT_EQ(installed_state(items), expected);
  EXPECT_TRUE(installed_state({}).empty());
  // This folder is a sibling of the runtime folder, not part of it, so it is removed by name.
  fs::remove_all(outside);
}

TEST_F(InstalledState, MissingRuntimeFolderAnswersFalse) {
  // Points the lookup at a folder that is not created; the last check shows that asking did not
  // create it either.
  ScopedEnv o("VEY_CC_RUNTIME_DIR", (runtime_.path() / "never").string());
  EXPECT_EQ(installed_state({{"a", "models/x"}}), (std::vector<std::pair<std::string, bool>>{{"a", false}}));
  EXPECT_FALSE(diarize_env_installed());
  EXPECT_FALSE(fs::exists(runtime_.path() / "never"));
}

TEST_F(InstalledState, DiarizeEnvironmentMarker) {
  runtime_.write_file("bin/python/python.exe");
  EXPECT_FALSE(diarize_env_installed());  // python alone is not ready
  runtime_.write_file("bin/python/.pyannote_ready", "ok");
  EXPECT_TRUE(diarize_env_installed());
}

}  // namespace
}  // namespace qedrin::runtime
