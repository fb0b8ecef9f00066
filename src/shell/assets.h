#pragma once
// The page files embedded at build time (Brotli-compressed) and the set the
// server serves from.
#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::shell {

struct EmbeddedFile {
  const char* path;  // "/index.html", "/assets/index-….js"
  const char* mime;
  const unsigned char* data;  // Brotli stream
  std::size_t size;
  std::size_t raw_size;
};

// Generated from web/dist by the build.
std::span<const EmbeddedFile> embedded_files();
// "'sha256-…'" of the page's entry script; empty in builds without the page.
std::string_view embedded_script_hash();

struct Asset {
  std::string mime;
  std::string brotli;  // as embedded
  std::string raw;     // decompressed once at start
};

struct AssetSet {
  std::map<std::string, Asset, std::less<>> files;
  std::string script_hash;
  const Asset* find(std::string_view path) const;
};

// Decompresses every embedded file; fails when one is damaged.
Result<AssetSet> load_assets(std::span<const EmbeddedFile> files, std::string_view script_hash);

}  // namespace qedrin::shell
