/*
 * Reads the request line, query, Content-Length and form fields out of text already received.
 * parse_request_head and query_param both take the first line, split it into words and walk the
 * query of the second word, so they agree on where the target is. Values are percent-decoded only
 * after the pieces have been separated, so an encoded '&' or '=' inside a value cannot split it.
 * No state is kept between calls.
 */
#include "phonelink/request.h"

#include <vector>

#include "core/url.h"
#include "core/utf8.h"

namespace qedrin::phonelink {
namespace {

// The first line of the head (its LF and one CR before it removed); nothing
// when the head has no line at all.
std::optional<std::string_view> first_line(std::string_view head) {
  if (head.empty()) return std::nullopt;
  std::size_t lf = head.find('\n');
  // Without an LF, lf is npos and substr takes the whole head, so an unterminated line is still
  // returned.
  std::string_view line = head.substr(0, lf);
  if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// Words separated by runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  // npos means no word is open; otherwise this is the byte offset where the current word began.
  std::size_t start = std::string_view::npos;
  while (pos < line.size()) {
    Utf8Step step = decode_utf8_at(line, pos);
    // An undecodable byte is never a space, so it stays part of the word around it.
    bool space = step.valid && is_unicode_space(step.cp);
    if (space) {
      if (start != std::string_view::npos) words.push_back(line.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = pos;
    }
    pos += step.len;
  }
  if (start != std::string_view::npos) words.push_back(line.substr(start));
  return words;
}

// "+"? digits, fitting 64 unsigned bits; anything else gives 0.
std::uint64_t parse_content_length(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t n = 0;
  for (char c : v) {
    if (!is_ascii_digit(c)) return 0;
    auto d = static_cast<std::uint64_t>(c - '0');
    // Checks before multiplying, as unsigned overflow would wrap silently. With n =
    // 1844674407370955161, a digit 5 still fits and gives UINT64_MAX, while a digit 6 lowers the
    // limit to 1844674407370955160 and the result is 0.
    if (n > (UINT64_MAX - d) / 10) return 0;
    n = n * 10 + d;
  }
  return n;
}

}  // namespace

std::string percent_decode(std::string_view piece) {
  return decode_utf8_lossy(*percent_decode_bytes(piece, PercentMode::form));
}

std::optional<HttpRequest> parse_request_head(std::string_view head) {
  auto line = first_line(head);
  if (!line) return std::nullopt;
  auto words = split_words(*line);
  // Further words are ignored and the third is not examined.
  if (words.size() < 3) return std::nullopt;

  HttpRequest req;
  req.method = to_upper(words[0]);
  std::string_view target = words[1];
  req.path = std::string(target.substr(0, target.find('?')));
  bool have_k = false;
  bool have_name = false;
  for_each_query_piece(query_of(target), [&](std::string_view name, std::optional<std::string_view> value) {
    // A piece without a value is passed over and does not use up the first occurrence: in
    // "k&k=abc", k becomes "abc".
    if (!value) return true;
    if (name == "k" && !have_k) {
      req.k = percent_decode(*value);
      have_k = true;
    } else if (name == "name" && !have_name) {
      req.name = percent_decode(*value);
      have_name = true;
    }
    return true;
  });

  // Header lines: everything after the request line.
  std::size_t pos = head.find('\n');
  // pos rests on the LF that ended the previous line. It becomes npos after a last line without
  // LF, which ends the loop.
  while (pos != std::string_view::npos && pos + 1 <= head.size()) {
    std::size_t start = pos + 1;
    if (start >= head.size()) break;
    std::size_t lf = head.find('\n', start);
    std::string_view l = head.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    if (lf != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
    std::size_t colon = l.find(':');
    if (colon != std::string_view::npos && to_upper(trim(l.substr(0, colon))) == "CONTENT-LENGTH") {
      req.content_length = parse_content_length(trim(l.substr(colon + 1)));
    }
    pos = lf;
  }
  return req;
}

std::string query_param(std::string_view head, std::string_view key) {
  auto line = first_line(head);
  if (!line) return {};
  auto words = split_words(*line);
  if (words.size() < 2) return {};
  std::string out;
  for_each_query_piece(query_of(words[1]), [&](std::string_view name, std::optional<std::string_view> value) {
    if (!value || name != key) return true;
    out = percent_decode(*value);
    // Ends the walk, so the first match wins even when its value is empty.
    return false;
  });
  return out;
}

MissedForm parse_missed_form(std::string_view body) {
  MissedForm form;
  // Tracks presence apart from content: "caller=&caller=010" keeps the empty first value, which
  // testing the field for emptiness would overwrite.
  bool seen[4] = {false, false, false, false};
  std::string* fields[4] = {&form.caller, &form.receiver, &form.time, &form.msg};
  static constexpr std::string_view names[4] = {"caller", "receiver", "time", "msg"};
  for_each_query_piece(body, [&](std::string_view raw_name, std::optional<std::string_view> raw) {
    // Field names are decoded before comparison here, unlike the query names above, which are
    // compared raw.
    std::string name = percent_decode(raw_name);
    for (int i = 0; i < 4; ++i) {
      if (name == names[i] && !seen[i]) {
        seen[i] = true;
        *fields[i] = std::string(trim(percent_decode(raw.value_or(std::string_view{}))));
      }
    }
    return true;
  });
  return form;
}

}  // namespace qedrin::phonelink
