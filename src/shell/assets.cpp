/*
 * Unpacks the embedded Brotli files into a map keyed by path, keeping both the compressed and the
 * raw bytes, so later lookups need no decoding.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

namespace qedrin::shell {

const Asset* AssetSet::find(std::string_view path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

Result<AssetSet> load_assets(std::span<const EmbeddedFile> files, std::string_view script_hash) {
  AssetSet set;
  set.script_hash = std::string(script_hash);
  for (const auto& f : files) {
    if (!f.data) continue;
    Asset a;
    a.mime = f.mime;
    a.brotli.assign(reinterpret_cast<const char*>(f.data), f.size);
    a.raw.resize(f.raw_size);
    std::size_t n = f.raw_size;
    // n goes in as the buffer's capacity and comes back as the bytes written, so a stream that
    // unpacks to less than raw_size is refused too.
    if (BrotliDecoderDecompress(f.size, f.data, &n, reinterpret_cast<std::uint8_t*>(a.raw.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        n != f.raw_size)
      return err(std::string("내장된 화면 파일이 손상되었습니다: ") + f.path);
    set.files.emplace(f.path, std::move(a));
  }
  return set;
}

}  // namespace qedrin::shell
