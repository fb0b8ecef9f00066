#pragma once
// A temporary runtime folder with its own database, an inbox and helpers to
// look at the archive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "store/store.h"
#include "support/customer_schema_parts.h"
#include "support/temp_runtime_dir.h"

namespace qedrin::intake::testing {

namespace fs = std::filesystem;

class IntakeTest : public ::testing::Test {
 protected:
  qedrin::testing::TempRuntimeDir runtime_;
  store::Store db_{(runtime_.path() / "archive.db").string(), qedrin::testing::customer_schema_parts()};
  fs::path inbox_ = runtime_.path() / "inbox";
  fs::path archive_ = runtime_.path() / "archive" / "recordings";

  void SetUp() override { fs::create_directories(inbox_); }

  // The phone book refuses every new number, as a store that cannot write does.
  void refuse_phonebook_writes(bool refuse) {
    auto done = db_.with([&](store::Database& conn) {
      return conn.exec(refuse ? "CREATE TRIGGER refuse_numbers BEFORE INSERT ON phonebook "
                                "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END"
                              : "DROP TRIGGER refuse_numbers");
    });
    ASSERT_TRUE(done.ok()) << done.error();
  }

  static fs::path put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  static std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file below `root`, as generic relative paths.
  static std::set<std::string> tree(const fs::path& root) {
    std::set<std::string> out;
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), root).generic_string());
    return out;
  }
};

}  // namespace qedrin::intake::testing
