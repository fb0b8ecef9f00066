#pragma once
// The speaker-separation script and where it and its interpreter live in the
// runtime folder. The script text is part of the program (embedded from
// diarize.py at build time); the environment installer and every speaker
// separation write it out byte for byte.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace qedrin::runtime {

// diarize.py, exactly as shipped.
std::string_view diarize_script_text();

// bin/python: the speaker-separation environment.
std::filesystem::path python_env_dir(const std::filesystem::path& runtime);
// Its interpreter, directly in bin/python ("python" on this platform).
std::filesystem::path python_executable(const std::filesystem::path& runtime);
// scripts/diarize.py.
std::filesystem::path diarize_script_path(const std::filesystem::path& runtime);

// Creates `scripts` with its parents and writes the script there, replacing
// any earlier file. The file appears whole or keeps its old content; the error
// is the operating system's text.
Status write_diarize_script(const std::filesystem::path& runtime);

}  // namespace qedrin::runtime
