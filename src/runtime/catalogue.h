#pragma once
// The component catalogue: what the runtime folder needs and where each file
// comes from. The program ships one; a catalogue.json in the runtime folder
// replaces fields of its entries by key (that is where download addresses and
// their digests are configured).
#include <filesystem>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "engines/engine_files.h"

namespace qedrin::runtime {

std::string_view built_in_catalogue_text();

// Where a program of an engine entry is looked for: the entry's folder under
// the runtime folder's bin, else PATH (engines::find_program, which the
// runners use too). Nothing when found nowhere.
using ProgramFinder = std::optional<std::filesystem::path> (*)(const std::filesystem::path& runtime_dir,
                                                               std::string_view folder, std::string_view program);

// {"items": [...], "override_error": text or null}. Each item gains "found":
// true when it lists programs and every one of them is found. An unreadable
// override is reported and the shipped entries are used.
nlohmann::ordered_json runtime_catalogue(std::string_view built_in, const std::filesystem::path& runtime_dir,
                                         ProgramFinder finder = engines::find_program);
// The shipped catalogue with this runtime folder's override.
nlohmann::ordered_json runtime_catalogue();

}  // namespace qedrin::runtime
