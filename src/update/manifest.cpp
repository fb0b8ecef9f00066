/*
 * Turns the text of an update manifest into an Offer, stopping with a message at the first field
 * that does not fit. Version, notes and date come from the top level, the address and signature
 * from the platform's entry. The signature is only decoded and parsed here; checking it against a
 * key and a file is a separate step.
 */
#include "update/manifest.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

namespace qedrin::update {

using json = nlohmann::json;

std::string_view build_platform() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

namespace {

// A missing key and a JSON null are treated alike: an error when required, otherwise an empty
// string. A value of another type is an error even for an optional field.
Result<std::string> text_field(const json& j, const char* key, bool required) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) {
    if (required) return err(std::string("업데이트 정보에 ") + key + " 항목이 없습니다");
    return std::string();
  }
  if (!it->is_string()) return err(std::string("업데이트 정보의 ") + key + " 항목이 글자가 아닙니다");
  return it->get<std::string>();
}

Result<std::string> base64_text(const std::string& b64) {
  if (sodium_init() < 0) return err("암호 라이브러리를 준비하지 못했습니다");
  // Decoded bytes never outnumber the base64 characters, so this size is enough; "QUJD" fills 3 of
  // its 4 bytes and is cut to "ABC" below. Line breaks within the text are skipped.
  std::string out(b64.size(), '\0');
  std::size_t n = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), b64.data(), b64.size(), "\r\n", &n,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size())
    return err("업데이트 정보의 서명이 base64 글이 아닙니다");
  out.resize(n);
  return out;
}

}  // namespace

Result<Offer> parse_manifest(std::string_view json_text, std::string_view platform) {
  // The `false` turns exceptions off: malformed text gives a discarded value, which the next line
  // tests.
  const json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err("업데이트 정보가 JSON 객체가 아닙니다");
  Offer o;
  auto version = text_field(doc, "version", true);
  if (!version) return err(version.error());
  o.version_text = *version;
  auto parsed = parse_version(o.version_text, true);
  if (!parsed) return err("업데이트 정보의 " + parsed.error());
  o.version = *parsed;
  // Done after parsing, so the version is judged as written; "v0.2.23" is then kept as "0.2.23".
  if (o.version_text.starts_with('v')) o.version_text.erase(0, 1);
  auto notes = text_field(doc, "notes", false);
  auto date = text_field(doc, "pub_date", false);
  if (!notes) return err(notes.error());
  if (!date) return err(date.error());
  o.notes = *notes;
  o.date = *date;

  // Without a "platforms" object the address and signature are read from the top level, and
  // `platform` plays no part.
  const json* entry = &doc;
  if (auto p = doc.find("platforms"); p != doc.end()) {
    if (!p->is_object()) return err("업데이트 정보의 platforms 항목이 객체가 아닙니다");
    auto mine = p->find(std::string(platform));
    if (mine == p->end() || !mine->is_object())
      return err("이 컴퓨터(" + std::string(platform) + ")용 업데이트 파일이 업데이트 정보에 없습니다");
    entry = &*mine;
  }
  auto url = text_field(*entry, "url", true);
  if (!url) return err(url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://"))
    return err("업데이트 파일 주소는 http(s) 주소여야 합니다: " + *url);
  o.url = *url;
  auto sig_b64 = text_field(*entry, "signature", true);
  if (!sig_b64) return err(sig_b64.error());
  auto sig_text = base64_text(*sig_b64);
  if (!sig_text) return err(sig_text.error());
  auto sig = parse_signature(*sig_text);
  if (!sig) return err("업데이트 정보의 " + sig.error());
  o.signature = *sig;
  return o;
}

}  // namespace qedrin::update
