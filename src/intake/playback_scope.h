#pragma once
// Which local files the playback route may serve: recordings the database
// knows, and recordings under the recordings and archive folders.
#include <filesystem>

#include "store/store.h"

namespace qedrin::intake {

// `path` is the canonical path the shell resolved, `asked` the absolute path
// the page asked for: a call keeps its file's path as its folder was picked,
// links and all, so either text may be the one a call holds.
bool may_serve_recording(store::Store& db, const std::filesystem::path& path, const std::filesystem::path& asked = {});
// The same on the process-wide connection.
bool may_serve_recording(const std::filesystem::path& path, const std::filesystem::path& asked = {});

}  // namespace qedrin::intake
