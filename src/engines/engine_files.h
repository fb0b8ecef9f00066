#pragma once
// Where each engine program lives inside the runtime folder, and the one
// lookup of every outside program the system starts.
#include <filesystem>
#include <optional>
#include <string_view>

namespace qedrin::engines {

// Engine families: folders under the runtime folder's bin.
inline constexpr std::string_view kFfmpegFolder = "ffmpeg";
inline constexpr std::string_view kWhisperFolder = "whisper";
inline constexpr std::string_view kLlamaFolder = "llama";

// Program file names as the engine archives unpack them on this platform
// (no ".exe" here).
inline constexpr std::string_view kFfmpegProgram = "ffmpeg";
inline constexpr std::string_view kFfprobeProgram = "ffprobe";
inline constexpr std::string_view kWhisperServerProgram = "whisper-server";
inline constexpr std::string_view kWhisperCliProgram = "whisper-cli";
inline constexpr std::string_view kWhisperCliFallback = "main";
inline constexpr std::string_view kLlamaMtmdProgram = "llama-mtmd-cli";
inline constexpr std::string_view kLlamaServerProgram = "llama-server";
inline constexpr std::string_view kLlamaCompletionProgram = "llama-completion";
inline constexpr std::string_view kLlamaCliFallback = "llama-cli";

// Depth-first, entries in the order the system lists them; a folder is
// searched as soon as it is met (links followed), so a match deep inside an
// early folder wins over a later file. Names match when they are valid UTF-8
// of the same byte length and equal with ASCII letters compared without
// regard to case. Folders are never returned.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder, std::string_view name);

// An outside program: find_file_recursive over runtime/bin/<folder> first,
// then the first executable of that name on PATH. An empty folder (programs
// the system never unpacks, such as nvidia-smi) is PATH only; a folder that
// is not one plain name is never searched. The installed check and every
// runner ask this, so what the check counts as present is what runs.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& runtime_dir, std::string_view folder,
                                                  std::string_view name);

// Where find_program looks, for the log line of a program found nowhere:
// "{runtime}/bin/{folder} 아래, PATH({PATH})".
std::string program_search_places(const std::filesystem::path& runtime_dir, std::string_view folder);

}  // namespace qedrin::engines
