// UTF-8 helpers on any bytes: the lossy decoding is well-formed, stable and
// agrees with code-point decoding, cutting, trimming and the JSON writer.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string clean = qedrin::decode_utf8_lossy(in);
  if (!qedrin::is_valid_utf8(clean)) std::abort();
  if (qedrin::decode_utf8_lossy(clean) != clean) std::abort();
  if (qedrin::is_valid_utf8(in) != (clean == in)) std::abort();

  const std::u32string cps = qedrin::to_u32(in);
  if (cps.size() != qedrin::char_count(in)) std::abort();
  if (qedrin::from_u32(cps) != clean) std::abort();

  const std::size_t half = cps.size() / 2;
  const std::string_view cut = qedrin::cut_chars(in, half);
  if (in.substr(0, cut.size()) != cut || qedrin::char_count(cut) != half) std::abort();
  if (qedrin::decode_utf8_lossy(cut) + qedrin::decode_utf8_lossy(in.substr(cut.size())) != clean) std::abort();

  const std::string_view t = qedrin::trim(in);
  if (qedrin::trim_start(t) != t || qedrin::trim_end(t) != t) std::abort();
  if (t.data() < in.data() || t.data() + t.size() > in.data() + in.size()) std::abort();

  // Where nothing needs escaping, the writer replaces exactly as the decoder.
  bool plain = true;
  for (unsigned char c : clean) plain = plain && c >= 0x20 && c != '"' && c != '\\';
  if (plain && qedrin::to_json_text(qedrin::Json(std::string(in))) != "\"" + clean + "\"") std::abort();

  (void)qedrin::to_lower(in);
  (void)qedrin::to_upper(in);
  return 0;
}
