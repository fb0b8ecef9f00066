#include "support/standins.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qedrin::testing {

namespace fs = std::filesystem;

fs::path standin_build_dir() { return fs::path(QEDRIN_BINARY_DIR) / "standins"; }

namespace {
void link_to(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  std::error_code ec;
  // create_symlink fails on a name that exists, so an earlier link is removed first to let a test
  // place it again. The error code only keeps remove from throwing; whatever is still there makes
  // create_symlink throw.
  fs::remove(link, ec);
  fs::create_symlink(target, link);
}
}  // namespace

fs::path place_standin(const fs::path& runtime, std::string_view family, std::string_view standin,
                       std::string_view name) {
  fs::path exe = standin_build_dir() / std::string(standin);
  if (!fs::exists(exe)) throw std::runtime_error("stand-in not built: " + exe.string());
  fs::path link = runtime / "bin" / std::string(family) / std::string(name.empty() ? standin : name);
  link_to(exe, link);
  return link;
}

void place_system_ffmpeg(const fs::path& runtime) {
  link_to("/usr/bin/ffmpeg", runtime / "bin" / "ffmpeg" / "ffmpeg");
  link_to("/usr/bin/ffprobe", runtime / "bin" / "ffmpeg" / "ffprobe");
}

void place_all_engines(const fs::path& runtime) {
  place_standin(runtime, "whisper", "whisper-cli");
  place_standin(runtime, "whisper", "whisper-server");
  place_standin(runtime, "llama", "llama-server");
  place_standin(runtime, "llama", "llama-completion");
  place_standin(runtime, "llama", "llama-mtmd-cli");
  place_standin(runtime, "python", "python");
  place_system_ffmpeg(runtime);
}

fs::path place_nvidia_smi_on_path(const fs::path& dir) {
  fs::path link = dir / "nvidia-smi";
  link_to(standin_build_dir() / "nvidia-smi", link);
  const char* old = std::getenv("PATH");
  // The old value follows, so other programs are still found. An unset PATH gives the folder
  // alone, without a trailing colon, which would mean the current folder.
  std::string path = dir.string() + (old ? ":" + std::string(old) : "");
  ::setenv("PATH", path.c_str(), 1);
  return link;
}

// env_ replaces the whole PATH and puts the former one back when the object is destroyed.
SearchPath::SearchPath(const fs::path& dir) : dir_(dir), env_("PATH", dir.string()) { fs::create_directories(dir_); }

fs::path SearchPath::link(const fs::path& target, std::string_view name) const {
  fs::path at = dir_ / std::string(name);
  link_to(target, at);
  return at;
}

fs::path SearchPath::standin(std::string_view standin, std::string_view name) const {
  return link(standin_build_dir() / std::string(standin), name.empty() ? standin : name);
}

void set_standin_control(const fs::path& program, const nlohmann::json& control) {
  // Each call replaces the whole file, so keys from an earlier call do not carry over.
  std::ofstream out(program.string() + ".control.json", std::ios::trunc);
  out << control.dump();
}

std::vector<nlohmann::json> read_standin_log(const fs::path& program) {
  std::vector<nlohmann::json> entries;
  std::ifstream in(program.string() + ".log");
  // parse is told not to throw: a line that is not JSON becomes a discarded value in the list
  // instead of ending the read.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) entries.push_back(nlohmann::json::parse(line, nullptr, false));
  return entries;
}

std::vector<std::vector<std::string>> standin_starts(const fs::path& program) {
  std::vector<std::vector<std::string>> starts;
  for (const auto& e : read_standin_log(program))
    if (e.value("event", "") == "start") starts.push_back(e["args"].get<std::vector<std::string>>());
  return starts;
}

}  // namespace qedrin::testing
