#pragma once
// A small line-oriented vCard reader: folded lines, quoted-printable values
// with soft line breaks, and only BEGIN, END, N, FN and TEL.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace qedrin::intake {

struct VcardCard {
  std::string name;                  // trimmed; empty when the card has none
  std::vector<std::string> numbers;  // normalised, first appearance order, no duplicates
  bool operator==(const VcardCard&) const = default;
};

// The completed cards of a file's bytes (END:VCARD lines reached), or
// "vCard(.vcf) 형식이 아닙니다" when no BEGIN:VCARD occurs in any case.
Result<std::vector<VcardCard>> read_vcards(std::string_view bytes);

// The display form of a contact's number (010-0000-0000), or nullopt when it
// has fewer than 7 or more than 12 digits.
std::optional<std::string> normalize_contact_phone(std::string_view raw);

// "=XX" escapes decoded; the bytes are then read as UTF-8 (U+FFFD for bad ones).
std::string decode_quoted_printable(std::string_view value);

}  // namespace qedrin::intake
