/*
 * Turns a recording's file name into direction, time of call and either a phone number or a
 * contact name. The name is decoded to valid UTF-8, its extension is dropped, and an upload prefix
 * is set aside before parse_stem reads the rest. There the time is searched on its own, while the
 * contact is decided by the first step that answers: hidden-number words, a token that is wholly a
 * phone number, a number embedded in other text, and last a plain word. The contact type stays
 * "private" when none of them yields a number or name.
 */
#include "intake/parser.h"

#include <fmt/format.h>

#include <array>

#include "core/phone.h"
#include "core/utf8.h"
#include "intake/regex.h"

namespace qedrin::intake {
namespace {

// Each pattern is compiled on first use; static locals make that thread-safe.
const Regex& re_incoming() {
  static const Regex re("(?i)(수신|착신|incoming|received)");
  return re;
}
const Regex& re_outgoing() {
  static const Regex re("(?i)(발신|outgoing|dialed)");
  return re;
}
// The guards at both ends keep the pattern out of longer digit runs: "20240105143000" matches, but
// not with a fifteenth digit added.
const Regex& re_date_compact() {
  static const Regex re(R"((?:^|\D)(\d{4})(\d{2})(\d{2})[_\-.]?(\d{2})(\d{2})(\d{2})(?:\D|$))");
  return re;
}
// Here the separator between date and time is required: "240105_143000" matches, "240105143000"
// does not.
const Regex& re_date_short() {
  static const Regex re(R"((?:^|\D)(\d{2})(\d{2})(\d{2})[_\-.](\d{2})(\d{2})(\d{2})(?:\D|$))");
  return re;
}
const Regex& re_date_iso() {
  static const Regex re(R"((\d{4})-(\d{2})-(\d{2})[ _T](\d{2})[:\-](\d{2})(?::(\d{2}))?)");
  return re;
}
const Regex& re_hidden_number() {
  static const Regex re(R"((?i)(발신표시제한|번호표시제한|수신거부|익명|unknown|private|anonymous|no\s*caller\s*id))");
  return re;
}
const Regex& re_phone() {
  static const Regex re(R"((01[016789][\s-]?[0-9]{3,4}[\s-]?[0-9]{4}|0[2-6][\s-]?[0-9]{2,4}[\s-]?[0-9]{4}))");
  return re;
}
const Regex& re_hangul_word() {
  static const Regex re(R"([\x{AC00}-\x{D7A3}]+)");
  return re;
}
const Regex& re_latin_word() {
  static const Regex re("[A-Za-z]+");
  return re;
}

constexpr std::array<std::string_view, 4> kRemovedPhrases = {"통화 녹음", "통화녹음", "call recording",
                                                             "Call Recording"};
constexpr std::array<std::string_view, 5> kHangulStopWords = {"수신", "착신", "발신", "녹음", "통화"};
// Kept in lower case, because name_word lowers a Latin word before looking it up here.
constexpr std::array<std::string_view, 9> kLatinStopWords = {
    "call", "dialed", "private", "unknown", "incoming", "outgoing", "received", "recording", "anonymous"};
constexpr std::size_t kMaxNameChars = 40;

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view word) {
  for (std::string_view w : list)
    if (w == word) return true;
  return false;
}

std::string_view stem_of(std::string_view name) {
  std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// An ASCII-digit group read as a number; nullopt for anything else.
std::optional<int> ascii_number(const std::optional<std::string_view>& group) {
  if (!group || group->empty()) return std::nullopt;
  int v = 0;
  for (char c : *group) {
    // The patterns run in UCP mode, where \d also matches digits of other scripts. Their bytes
    // fail this test, so such a match is dropped instead of giving a wrong number.
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

enum class DateKind { Compact, Short, Iso };

// Builds the timestamp from groups 1 to 6, or gives nothing when a value is out of range. The
// digits are taken as local time and only labelled +09:00, with no conversion: "240105_143000" as
// Short gives year 2000 + 24 and the text 2024-01-05T14:30:00+09:00.
std::optional<std::string> date_from(const RegexMatch& m, DateKind kind) {
  std::array<int, 6> f{};
  for (std::size_t i = 0; i < 6; ++i) {
    auto v = ascii_number(m.groups[i + 1]);
    if (!v) {
      // Seconds are optional in the ISO form only, so "2024-01-05 14:30" gets :00.
      if (kind == DateKind::Iso && i == 5) {
        f[i] = 0;
        continue;
      }
      return std::nullopt;
    }
    f[i] = *v;
  }
  int year = kind == DateKind::Short ? 2000 + f[0] : f[0];
  if (year < 2000) return std::nullopt;
  if (f[1] < 1 || f[1] > 12 || f[2] < 1 || f[2] > 31 || f[3] > 23 || f[4] > 59 || f[5] > 59) return std::nullopt;
  return fmt::format("{}-{:02}-{:02}T{:02}:{:02}:{:02}+09:00", year, f[1], f[2], f[3], f[4], f[5]);
}

std::optional<std::string> find_called_at(std::string_view stem) {
  const std::array<std::pair<const Regex*, DateKind>, 3> patterns = {{
      {&re_date_compact(), DateKind::Compact},
      {&re_date_short(), DateKind::Short},
      {&re_date_iso(), DateKind::Iso},
  }};
  // The order of the patterns decides before the position in the name: a valid compact date wins
  // over an ISO date further left. A match with impossible values, such as month 13, does not stop
  // the search; the next match or pattern is tried.
  for (const auto& [re, kind] : patterns) {
    for (const RegexMatch& m : re->find_all(stem)) {
      if (auto at = date_from(m, kind)) return at;
    }
  }
  return std::nullopt;
}

std::string without_phrases(std::string_view stem) {
  std::string copy(stem);
  // A space takes the phrase's place so that its neighbours do not join up, and a number glued to
  // the phrase becomes a token of its own.
  for (std::string_view phrase : kRemovedPhrases) copy = replace_all(std::move(copy), phrase, " ");
  return copy;
}

// Decides by digit count and leading digits whether `d` is a phone number. This is also what keeps
// dates and times out: "20240105" has 8 digits but starts with none of 15, 16 and 18, and "143000"
// has 6 digits, a length accepted only after "00".
bool phone_token_accepted(const std::string& d) {
  const std::size_t n = d.size();
  auto starts = [&](std::string_view p) { return d.compare(0, p.size(), p) == 0; };
  if (n == 3) {
    int v = std::stoi(d);
    return v >= 100 && v <= 199;
  }
  if (n == 0) return false;
  if (n >= 2 && starts("00")) return n >= 4;
  if ((n == 10 || n == 11) &&
      (starts("010") || starts("011") || starts("016") || starts("017") || starts("018") || starts("019")))
    return true;
  if (n == 11 && (starts("070") || starts("050"))) return true;
  if (n == 10 && starts("02")) return true;
  if (n == 10 || n == 11) {
    if (d[0] != '0') return false;
    // Area codes are compared as numbers: "0310000000" gives 31, which lies within 31 to 64.
    int first3 = std::stoi(d.substr(0, 3));
    return first3 >= 31 && first3 <= 64;
  }
  if (n == 8) return starts("15") || starts("16") || starts("18");
  if (n == 12) return starts("050");
  if (n == 9) return starts("02");
  return false;
}

// Returns the digits of the leftmost token accepted as a phone number. Underscores count as
// spaces, so "20240105_010-0000-0000" splits in two: the date is refused and "01000000000" is
// returned.
std::optional<std::string> phone_from_tokens(std::string_view stem) {
  std::string copy = replace_all(without_phrases(stem), "_", " ");
  const std::u32string cps = to_u32(copy);
  std::string token;
  bool candidate = true;
  std::optional<std::string> found;
  auto finish = [&]() {
    if (!token.empty() && candidate && !found) {
      std::string d = digits_only(token);
      if (phone_token_accepted(d)) found = d;
    }
    token.clear();
    candidate = true;
  };
  for (char32_t cp : cps) {
    if (is_unicode_space(cp)) {
      finish();
      if (found) return found;
      continue;
    }
    bool ok = (cp >= '0' && cp <= '9') || cp == '(' || cp == ')' || cp == '-' || cp == '.';
    // One foreign character disqualifies the whole token, not just that character. A number glued
    // to a word is left for the re_phone search in parse_stem.
    if (!ok) candidate = false;
    append_utf8(token, cp);
  }
  // The last token has no space after it, so it is judged here.
  finish();
  return found;
}

// Picks the first Hangul word that is no stop word, and only without one the first Latin word,
// even if that stands further left. Stop words are compared with the whole run of letters, so a
// longer word that merely contains one is kept. The matches are views into `copy`, hence the new
// string on return.
std::optional<std::string> name_word(std::string_view stem) {
  std::string copy = without_phrases(stem);
  for (const RegexMatch& m : re_hangul_word().find_all(copy)) {
    std::string_view w = *m.groups[0];
    if (char_count(w) <= kMaxNameChars && !contains(kHangulStopWords, w)) return std::string(w);
  }
  for (const RegexMatch& m : re_latin_word().find_all(copy)) {
    std::string_view w = *m.groups[0];
    if (w.size() <= kMaxNameChars && !contains(kLatinStopWords, ascii_lower(w))) return std::string(w);
  }
  return std::nullopt;
}

}  // namespace

namespace {

// The moment a staff phone's upload arrived, as the phone link puts it in
// front of the name the phone sent ("20240105-143000_" + that name): the
// length of the prefix, or 0 when the stem does not start with one.
std::size_t upload_prefix_length(std::string_view stem) {
  constexpr std::size_t kLength = 16;  // YYYYMMDD-HHMMSS_
  // A stem that is nothing but the prefix does not count as one, because no sent name would be
  // left to read.
  if (stem.size() <= kLength || stem[8] != '-' || stem[15] != '_') return 0;
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14})
    if (stem[i] < '0' || stem[i] > '9') return 0;
  // Digits in the right places are not enough; they must also form a valid date and time. The
  // closing underscore is left out of the text checked.
  return find_called_at(stem.substr(0, kLength - 1)) ? kLength : 0;
}

RecordingNameInfo parse_stem(std::string_view stem) {
  RecordingNameInfo info;

  if (re_incoming().matches_anywhere(stem)) {
    info.direction = "inbound";
  } else if (re_outgoing().matches_anywhere(stem)) {
    info.direction = "outbound";
  }
  info.called_at = find_called_at(stem);

  // Direction and time are kept, but no contact is looked for. Otherwise name_word would take
  // "발신표시제한" for a contact's name, as its stop list holds only "발신".
  if (re_hidden_number().matches_anywhere(stem)) return info;

  if (auto phone = phone_from_tokens(stem)) {
    info.phone = std::move(phone);
    info.contact_type = "phone";
    return info;
  }
  // Catches numbers the token pass refused, as in "Office01000000000", where the letters spoil the
  // token.
  if (auto m = re_phone().find(stem)) {
    std::string p;
    for (char c : *m->groups[0])
      if (c != ' ' && c != '-') p += c;
    info.phone = std::move(p);
    info.contact_type = "phone";
    return info;
  }
  if (auto word = name_word(stem)) {
    info.contact_name = std::move(word);
    info.contact_type = "contact_name";
  }
  return info;
}

}  // namespace

RecordingNameInfo parse_recording_name(std::string_view file_name) {
  // The pattern search needs valid UTF-8, so decoding comes first. `name` must outlive `stem`,
  // which is a view into it.
  const std::string name = decode_utf8_lossy(file_name);
  const std::string_view stem = stem_of(name);
  // An upload is read by the name the phone sent: the prefix's digits would
  // be taken for a phone number ("06-090000") before the contact's name, and
  // its time for the call's. The time the sent name carries is the call's;
  // the prefix's stands in when it carries none.
  if (const std::size_t prefix = upload_prefix_length(stem)) {
    RecordingNameInfo info = parse_stem(stem.substr(prefix));
    if (!info.called_at) info.called_at = find_called_at(stem.substr(0, prefix - 1));
    return info;
  }
  return parse_stem(stem);
}

}  // namespace qedrin::intake
