#pragma once
// Where each engine program lives inside the runtime folder, and finding it.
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

// find_file_recursive over runtime/bin/<family>.
std::optional<std::filesystem::path> find_engine(const std::filesystem::path& runtime_dir, std::string_view family,
                                                 std::string_view name);

}  // namespace qedrin::engines
