#pragma once
// Which local files the playback route may serve: recordings the database
// knows, and recordings under the recordings and archive folders.
#include <filesystem>

#include "store/store.h"

namespace qedrin::intake {

// `path` is the canonical path the shell resolved.
bool may_serve_recording(store::Store& db, const std::filesystem::path& path);
// The same on the process-wide connection.
bool may_serve_recording(const std::filesystem::path& path);

}  // namespace qedrin::intake
