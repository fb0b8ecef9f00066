#pragma once
// Where each engine program lives inside the runtime folder, and the one
// lookup of every outside program the system starts.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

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

// The names a program may carry, in the order they are tried: builds made
// before the command-line tools were renamed have only the older name
// (whisper-cli was "main", llama-completion "llama-cli"). The installed
// check and the runners both go by this list.
std::vector<std::string_view> program_names(std::string_view program);

// Depth-first, entries in the order the system lists them; a folder is
// searched as soon as it is met (links followed), so a match deep inside an
// early folder wins over a later file. Names match when they are valid UTF-8
// of the same byte length and equal with ASCII letters compared without
// regard to case. Folders are never returned.
std::optional<std::filesystem::path> find_file_recursive(const std::filesystem::path& folder, std::string_view name);

// An outside program: the first executable file of that name under
// runtime/bin/<folder> (as find_file_recursive walks it; a file of that name
// that cannot be run, such as one unpacked without its mode, is passed by),
// then the first executable of that name on PATH. An empty folder (programs
// the system never unpacks, such as nvidia-smi) is PATH only; a folder that
// is not one plain name is never searched. "main", whisper's old name, is
// only looked for under the runtime folder: on PATH it is some other program.
// The installed check and every runner ask this, so what the check counts as
// present is what runs.
std::optional<std::filesystem::path> find_program(const std::filesystem::path& runtime_dir, std::string_view folder,
                                                  std::string_view name);

// Where find_program looks, for the log line of a program found nowhere:
// "{runtime}/bin/{folder} 아래, PATH({PATH})".
std::string program_search_places(const std::filesystem::path& runtime_dir, std::string_view folder);

}  // namespace qedrin::engines
