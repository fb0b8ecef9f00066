/*
 * Changes the process environment for a test and undoes it by destructor. TempRuntimeDir makes a
 * unique folder and holds a ScopedEnv that points VEY_CC_RUNTIME_DIR at it. Scopes over the same
 * variable must end in reverse order, since each restores the value it found.
 */
#include "support/temp_runtime_dir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace qedrin::testing {

namespace fs = std::filesystem;

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // An unset variable leaves previous_ empty and is unset again later; one set to "" is remembered
  // and restored as "".
  if (const char* old = std::getenv(name_.c_str())) previous_ = old;
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

ScopedEnv::~ScopedEnv() {
  if (previous_) {
    ::setenv(name_.c_str(), previous_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

TempRuntimeDir::TempRuntimeDir() {
  std::string pattern = (fs::temp_directory_path() / "qedrin-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
  env_.emplace("VEY_CC_RUNTIME_DIR", path_.string());
}

TempRuntimeDir::~TempRuntimeDir() {
  // The variable is restored first, so it does not name a deleted folder.
  env_.reset();
  std::error_code ec;
  fs::remove_all(path_, ec);
}

fs::path TempRuntimeDir::write_file(const fs::path& rel, const std::string& content) const {
  const fs::path full = path_ / rel;
  fs::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + full.string());
  return full;
}

}  // namespace qedrin::testing
