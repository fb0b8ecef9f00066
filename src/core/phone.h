#pragma once
// Phone numbers in their many spellings brought to comparable forms.
// Digits are the ASCII '0'..'9' only; all functions are pure and total.
#include <string>
#include <string_view>
#include <vector>

namespace qedrin {

// The ASCII digits of the text, in order.
std::string digits_only(std::string_view text);
// The digits, preceded by '+' when a '+' comes before the first digit.
std::string phone_digits_plus(std::string_view text);
// The canonical number: trimmed, a leading "tel:" dropped, digits only, the
// country code 82 (written "+82" or "0082") turned into a leading 0; another
// country code written with '+' keeps the '+'. Empty when there are no digits.
std::string normalize_phone(std::string_view text);
// The spellings under which the number may be stored: canonical, hyphenated
// (when different) and "+82" (for 0-numbers of 9 digits or more). Empty when
// the canonical form is empty.
std::vector<std::string> phone_variants(std::string_view text);

}  // namespace qedrin
