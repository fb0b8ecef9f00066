#pragma once
// Test fixtures that keep tests away from the user's data: a scoped
// environment variable and a temporary runtime folder named through
// VEY_CC_RUNTIME_DIR, both restored/removed when they go out of scope.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qedrin::testing {

// Sets (or, with nullopt, unsets) one environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A fresh empty folder under the temporary folder, set as VEY_CC_RUNTIME_DIR;
// removed with everything in it afterwards.
class TempRuntimeDir {
 public:
  TempRuntimeDir();
  ~TempRuntimeDir();
  TempRuntimeDir(const TempRuntimeDir&) = delete;
  TempRuntimeDir& operator=(const TempRuntimeDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // Writes a file (creating its folders) below the runtime folder.
  std::filesystem::path write_file(const std::filesystem::path& rel, const std::string& content = "") const;

 private:
  std::filesystem::path path_;
  std::optional<ScopedEnv> env_;
};

// GoogleTest fixture with a temporary runtime folder per test.
class RuntimeDirTest : public ::testing::Test {
 protected:
  TempRuntimeDir runtime_;
};

}  // namespace qedrin::testing
