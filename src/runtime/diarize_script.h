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

// Writes `bytes` to `path` with the given permission bits, replacing any
// earlier file (a link there included, never written through). The file
// appears whole or keeps its old content; the error is the operating
// system's text.
Status replace_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0600);

// Creates `scripts` with its parents and writes the script there, replacing
// any earlier file, as replace_file does.
Status write_diarize_script(const std::filesystem::path& runtime);

}  // namespace qedrin::runtime
