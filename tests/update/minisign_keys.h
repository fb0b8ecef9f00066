/*
 * Drives the installed minisign program through the shell and hands back the texts of the files it
 * writes. make_key stores a pair under a name and sign looks the secret key up by that name, so
 * make_key must come first. The destructor deletes the folder, including files that tests put
 * beside the keys.
 */
#pragma once
// Key pairs and signatures made by Debian's minisign in a temporary folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace qedrin::testing {

inline std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_text(const std::filesystem::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

class MinisignKeys {
 public:
  MinisignKeys() {
    // The process id separates test programs running at once, and the counter separates objects
    // within one of them.
    dir_ = std::filesystem::temp_directory_path() /
           ("qedrin-minisign-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    std::filesystem::create_directories(dir_);
  }
  ~MinisignKeys() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

  // A new unencrypted key pair named `name`; its public-key file's text.
  std::string make_key(const std::string& name) {
    // Without -W minisign would ask for a password, which it could not get from the /dev/null that
    // run() gives it.
    run("minisign -G -W -p " + q(pub(name)) + " -s " + q(sec(name)));
    return read_text(pub(name));
  }
  // The signature file's text for `file` (prehashed unless `legacy`).
  std::string sign(const std::string& name, const std::filesystem::path& file, bool legacy = false,
                   const std::string& comment = "qedrin test") {
    // Key and form are part of the name, so signatures over one file do not overwrite each other:
    // a legacy one by "ours" over "qedrin" is qedrin.ours.legacy.minisig.
    const auto sig = dir_ / (file.filename().string() + "." + name + (legacy ? ".legacy" : "") + ".minisig");
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + q(sec(name)) + " -m " + q(file) + " -x " + q(sig) +
        " -t " + q(comment));
    return read_text(sig);
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::filesystem::path pub(const std::string& name) const { return dir_ / (name + ".pub"); }
  std::filesystem::path sec(const std::string& name) const { return dir_ / (name + ".key"); }
  // Names, paths and comments must not contain a single quote, which would end the shell quoting.
  static std::string q(const std::filesystem::path& p) { return "'" + p.string() + "'"; }
  static void run(const std::string& cmd) {
    const int rc = std::system((cmd + " </dev/null >/dev/null 2>&1").c_str());
    // A failed ASSERT returns from run() only. The caller goes on, and read_text gives an empty
    // text for a file that was not made.
    ASSERT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd << " (scripts/setup.sh installs minisign)";
  }
  std::filesystem::path dir_;
};

}  // namespace qedrin::testing
