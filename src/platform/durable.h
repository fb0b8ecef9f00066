#pragma once
// Putting a file on disk for good before its original goes or its receipt is
// acknowledged: a power cut right after must find the whole file under its
// name.
#include <filesystem>
#include <system_error>

namespace qedrin::platform {

// Flushes the file's bytes (fdatasync) and then its name: an fsync of its
// folder and of every folder above it up to and including `top`, so folders
// made for it since `top` existed are kept too. An empty `top` (or one that
// is not above the file) flushes the file's own folder only.
std::error_code make_durable(const std::filesystem::path& file, const std::filesystem::path& top = {});

// Flushes a folder's own entries (fsync): the names made, renamed or removed
// in it.
std::error_code flush_folder(const std::filesystem::path& dir);

// The nearest folder at or above `dir` that exists now: what to pass as
// `top` for a file about to be placed in folders not made yet.
std::filesystem::path existing_ancestor(const std::filesystem::path& dir);

}  // namespace qedrin::platform
