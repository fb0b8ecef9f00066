#pragma once
// Detached minisign signatures: the public-key file, the signature file and
// the check of a file against both.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.h"

namespace qedrin::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": over the file's BLAKE2b-512; "Ed": over the file itself
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The text of a public-key file (an untrusted comment line, then the key).
Result<PublicKey> parse_public_key(std::string_view file_text);
// The text of a signature file (four lines).
Result<Signature> parse_signature(std::string_view file_text);

// The key id as 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Succeeds only when the signature was made by `key` and its trusted comment
// is the signed one; says nothing about a file. Needs no download, so an
// offer can be judged by its comment first.
Status verify_comment(const Signature& sig, const PublicKey& key);

// Succeeds only when the signature was made by `key` over exactly this file
// and its trusted comment is the signed one.
Status verify_file(const std::filesystem::path& file, const Signature& sig, const PublicKey& key);

}  // namespace qedrin::update
