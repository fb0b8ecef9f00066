#pragma once
// Query strings and percent escapes, for the page server and the phone link
// (and the quoted-printable text of address cards).
#include <optional>
#include <string>
#include <string_view>

namespace qedrin {

// 0-15 for a hex digit of either case, else -1.
int hex_value(char c);

// What follows the first '?' of a request target; empty when there is none.
std::string_view query_of(std::string_view target);

// Calls f(name, value) for each '&'-piece of a query, undecoded; `value` is
// empty for a piece without '='. f returns false to stop.
template <typename F>
void for_each_query_piece(std::string_view query, F&& f) {
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    const std::optional<std::string_view> value =
        eq == std::string_view::npos ? std::nullopt : std::optional<std::string_view>(piece.substr(eq + 1));
    if (!f(piece.substr(0, eq), value)) return;
    if (amp == std::string_view::npos) return;
    query.remove_prefix(amp + 1);
  }
}

// The value of query parameter `name` of a target (not decoded), if present;
// a bare "name" without '=' gives an empty value.
std::optional<std::string_view> query_value(std::string_view target, std::string_view name);

enum class PercentMode {
  form,    // '+' is a space; a '%' without two hex digits after it stays as it is
  strict,  // '+' stays; a '%' without two hex digits after it refuses the text
};
// The bytes behind %XX escapes; nothing only for a refused strict text.
std::optional<std::string> percent_decode_bytes(std::string_view text, PercentMode mode);

// Every byte except A-Z a-z 0-9 - . _ ~ as %XX (upper-case hex).
std::string percent_encode_query(std::string_view text);

}  // namespace qedrin
