/*
 * Parses minisign public keys and signatures and checks files against them with libsodium's
 * Ed25519. Text is split into lines, and base64 lines are decoded to fixed-size records that are
 * cut up by offset. verify_file compares key ids, checks the signature over the file, then has
 * verify_comment check the second signature, which covers the first one and the comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <fmt/format.h>

namespace qedrin::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init returns 1 when it has already run, so only a negative value is failure. The
  // outcome is kept for the life of the process, so a failure is not retried.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// Exactly `want` bytes from standard base64, or false.
bool decode_exact(std::string_view b64, std::uint8_t* out, std::size_t want) {
  std::vector<unsigned char> buf(b64.size());
  std::size_t n = 0;
  const char* end = nullptr;
  // With `end` passed, libsodium stops at the first character it cannot decode without failing, so
  // the position has to be compared as well. No characters are ignored, so a space or line break
  // inside the text is refused.
  if (sodium_base642bin(buf.data(), buf.size(), b64.data(), b64.size(), nullptr, &n, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != b64.data() + b64.size() || n != want)
    return false;
  std::memcpy(out, buf.data(), want);
  return true;
}

Result<std::vector<unsigned char>> read_whole(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("파일을 열 수 없습니다: " + file.string());
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return err("파일을 읽을 수 없습니다: " + file.string());
  return bytes;
}

Result<std::array<unsigned char, 64>> blake2b_512(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return err("파일을 열 수 없습니다: " + file.string());
  crypto_generichash_state st;
  // No key, 64 bytes of output; the length must equal the one given to crypto_generichash_final.
  crypto_generichash_init(&st, nullptr, 0, 64);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    // The last read usually comes up short and sets the fail bit, yet its bytes still count. A
    // file of 70000 bytes is hashed as 65536 and then 4464.
    const auto got = in.gcount();
    if (got > 0)
      crypto_generichash_update(&st, reinterpret_cast<unsigned char*>(buf.data()),
                                static_cast<unsigned long long>(got));
  }
  if (in.bad()) return err("파일을 읽을 수 없습니다: " + file.string());
  std::array<unsigned char, 64> digest{};
  crypto_generichash_final(&st, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  std::string s;
  // The id is stored lowest byte first and printed highest first: bytes 01 to 08 read
  // "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) s += fmt::format("{:02X}", *it);
  return s;
}

Result<PublicKey> parse_public_key(std::string_view file_text) {
  if (!sodium_ready()) return err("암호 라이브러리를 준비하지 못했습니다");
  const auto lines = lines_of(file_text);
  std::size_t i = 0;
  // The comment line is optional, so the bare base64 line is accepted too.
  if (i < lines.size() && lines[i].starts_with(kUntrusted)) ++i;
  // 2 bytes of algorithm, 8 of key id and 32 of key.
  std::uint8_t raw[42];
  if (i >= lines.size() || !decode_exact(lines[i], raw, sizeof raw) || raw[0] != 'E' || raw[1] != 'd')
    return err("minisign 공개 열쇠 형식이 아닙니다");
  PublicKey k;
  std::memcpy(k.key_id.data(), raw + 2, 8);
  std::memcpy(k.key.data(), raw + 10, 32);
  return k;
}

Result<Signature> parse_signature(std::string_view file_text) {
  if (!sodium_ready()) return err("암호 라이브러리를 준비하지 못했습니다");
  const auto refuse = [] { return err("서명 파일 형식이 아닙니다"); };
  const auto lines = lines_of(file_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) return refuse();
  for (std::size_t i = 4; i < lines.size(); ++i)
    if (!lines[i].empty()) return refuse();
  // 2 bytes of algorithm, 8 of key id and 64 of signature.
  std::uint8_t raw[74];
  if (!decode_exact(lines[1], raw, sizeof raw)) return refuse();
  Signature s;
  // "ED" signs the BLAKE2b-512 digest of the file, "Ed" the file's own bytes; verify_file chooses
  // its input by this flag.
  if (raw[0] == 'E' && raw[1] == 'D') {
    s.prehashed = true;
  } else if (!(raw[0] == 'E' && raw[1] == 'd')) {
    return err("지원하지 않는 서명 방식입니다");
  }
  std::memcpy(s.key_id.data(), raw + 2, 8);
  std::memcpy(s.signature.data(), raw + 10, 64);
  s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  if (!decode_exact(lines[3], s.global_signature.data(), s.global_signature.size())) return refuse();
  return s;
}

namespace {

Status same_key(const Signature& sig, const PublicKey& key) {
  if (!sodium_ready()) return err("암호 라이브러리를 준비하지 못했습니다");
  // The ids are only labels; comparing them first gives a clearer message than a failed signature
  // check would.
  if (sig.key_id != key.key_id)
    return err(fmt::format("다른 열쇠로 서명된 파일입니다 (열쇠 {}, 믿는 열쇠 {})", key_id_text(sig.key_id),
                           key_id_text(key.key_id)));
  return ok_status();
}

}  // namespace

Status verify_comment(const Signature& sig, const PublicKey& key) {
  QEDRIN_TRY_STATUS(same_key(sig, key));
  // The signed message is the 64 signature bytes followed directly by the comment without its
  // prefix, so both the order and the exact comment text matter.
  std::vector<unsigned char> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), key.key.data()) != 0)
    return err("서명의 설명 줄이 서명과 맞지 않습니다");
  return ok_status();
}

Status verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key) {
  QEDRIN_TRY_STATUS(same_key(sig, key));
  int bad;
  if (sig.prehashed) {
    auto digest = blake2b_512(file);
    if (!digest) return err(digest.error());
    bad = crypto_sign_verify_detached(sig.signature.data(), digest->data(), digest->size(), key.key.data());
  } else {
    // Ed25519 needs the whole message here, so the file is held in memory; the digest branch reads
    // it in blocks.
    auto bytes = read_whole(file);
    if (!bytes) return err(bytes.error());
    bad = crypto_sign_verify_detached(sig.signature.data(), bytes->data(), bytes->size(), key.key.data());
  }
  if (bad != 0) return err("파일 서명이 맞지 않습니다 (파일이 바뀌었거나 덜 받아졌습니다)");
  return verify_comment(sig, key);
}

}  // namespace qedrin::update
