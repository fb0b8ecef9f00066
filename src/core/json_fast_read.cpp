// A quick reader for the documents that make up nearly all traffic: plain
// JSON without a byte-order mark. It builds exactly the document the
// library's reader builds and gives up (nullopt) on anything else — a syntax
// error, a duplicate key where those are refused, nesting past the limit, a
// number it cannot read exactly — so the library's reader, with its error
// texts, handles those.
#include "core/json_fast_read.h"

#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/utf8.h"
#include "core/utf8_run.h"

namespace qedrin {
namespace {

// A recursive-descent reader over bytes it does not copy, so the text must outlive it. p_ is the
// next unread byte and end_ is one past the last. A method that returns false may leave p_ and its
// output half advanced; callers must pass the false up and not retry, and document() then drops
// everything.
class FastReader {
 public:
  FastReader(std::string_view text, bool reject_duplicates, std::size_t max_depth)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()),
        reject_duplicates_(reject_duplicates),
        max_depth_(max_depth) {}

  std::optional<Json> document() {
    skip_blanks();
    Json out;
    if (!value(out, 0)) return std::nullopt;
    skip_blanks();
    // Only blanks may follow the value, so "1 2" is declined here.
    if (p_ != end_) return std::nullopt;
    return out;
  }

 private:
  void skip_blanks() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  bool literal(const char* word, std::size_t n) {
    // The length is checked first so that memcmp stays within the text.
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
    p_ += n;
    return true;
  }

  // `depth` counts the containers already open around this value. The outermost array enters
  // array() as level 1, so with a limit of 1 "[1]" is read and "[[1]]" is declined.
  bool value(Json& out, std::size_t depth) {
    if (p_ == end_) return false;
    switch (*p_) {
      case '{':
        return object(out, depth + 1);
      case '[':
        return array(out, depth + 1);
      case '"': {
        std::string s;
        if (!string(s)) return false;
        out = std::move(s);
        return true;
      }
      case 't':
        // Set before the word is checked, which does no harm because a mismatch discards the
        // document. "truex" passes here and fails in the caller, which finds an x where a
        // separator or the end belongs.
        out = true;
        return literal("true", 4);
      case 'f':
        out = false;
        return literal("false", 5);
      case 'n':
        out = nullptr;
        return literal("null", 4);
      default:
        return number(out);
    }
  }

  bool object(Json& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::object();
    skip_blanks();
    if (p_ != end_ && *p_ == '}') {
      ++p_;
      return true;
    }
    auto& members = out.get_ref<Json::object_t&>();
    std::string key;
    while (true) {
      if (p_ == end_ || *p_ != '"') return false;
      key.clear();
      if (!string(key)) return false;
      skip_blanks();
      if (p_ == end_ || *p_ != ':') return false;
      ++p_;
      skip_blanks();
      Json v;
      if (!value(v, depth)) return false;
      auto found = members.find(key);
      if (found == members.end()) {
        members.emplace(std::move(key), std::move(v));
      } else {
        if (reject_duplicates_) return false;
        found->second = std::move(v);  // the first position, the last value
      }
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      // The loop then demands a quote again, so the trailing comma in {"a":1,} makes the reader
      // decline.
      skip_blanks();
    }
  }

  bool array(Json& out, std::size_t depth) {
    if (depth > max_depth_) return false;
    ++p_;
    out = Json::array();
    skip_blanks();
    if (p_ != end_ && *p_ == ']') {
      ++p_;
      return true;
    }
    auto& items = out.get_ref<Json::array_t&>();
    while (true) {
      // The element is read in place; the reference from back() holds because this array does not
      // grow until value() returns. In "[1,]" value() meets the bracket and number() declines it.
      items.emplace_back();
      if (!value(items.back(), depth)) return false;
      skip_blanks();
      if (p_ == end_) return false;
      if (*p_ == ']') {
        ++p_;
        return true;
      }
      if (*p_ != ',') return false;
      ++p_;
      skip_blanks();
    }
  }

  static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  bool hex4(char32_t& cp) {
    if (end_ - p_ < 4) return false;
    cp = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = hex_digit(p_[i]);
      if (d < 0) return false;
      // Each digit shifts the earlier ones up by four bits: "00e9" goes through 0, 0, 0xE and
      // 0xE9.
      cp = (cp << 4) | static_cast<char32_t>(d);
    }
    p_ += 4;
    return true;
  }

  bool escape(std::string& out) {
    if (p_ == end_) return false;
    const unsigned char c = *p_++;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += static_cast<char>(c);
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        char32_t cp;
        if (!hex4(cp)) return false;
        // A low surrogate is valid only after a high one, and that pair is consumed together
        // below.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          char32_t low;
          if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
          p_ += 2;
          if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(out, cp);
        return true;
      }
      default:
        return false;
    }
  }

  // After the opening quote: runs of plain bytes and well-formed UTF-8 are
  // copied at once.
  bool string(std::string& out) {
    ++p_;
    while (true) {
      const unsigned char* run = p_;
      while (p_ != end_) {
        const unsigned char c = *p_;
        if (c >= 0x80) {
          // A length of zero means the bytes here are not well-formed UTF-8, and the reader
          // declines without replacing them.
          const std::size_t len = well_formed_length(p_, static_cast<std::size_t>(end_ - p_));
          if (len == 0) return false;
          p_ += len;
        } else if (c < 0x20 || c == '"' || c == '\\') {
          break;
        } else {
          ++p_;
        }
      }
      // The run must be copied before escape() appends its character, or the output would be out
      // of order. Between two adjacent escapes the run is empty.
      out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      if (*p_ == '"') {
        ++p_;
        return true;
      }
      if (*p_ != '\\') return false;  // a raw control character
      ++p_;
      if (!escape(out)) return false;
    }
  }

  static bool digit(unsigned char c) { return c >= '0' && c <= '9'; }

  // Checks the JSON grammar first and converts the scanned bytes afterwards, because from_chars
  // alone would take forms that JSON forbids, such as "01".
  bool number(Json& out) {
    const unsigned char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    // A leading zero stands alone: in "01" the scan stops after the 0, and the caller declines on
    // finding the 1.
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ != end_ && digit(*p_)) ++p_;
    } else {
      return false;
    }
    // Cleared by a fraction or an exponent, so "1.0" and "1e2" become doubles although their
    // values are whole.
    bool whole = true;
    if (p_ != end_ && *p_ == '.') {
      whole = false;
      ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      whole = false;
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !digit(*p_)) return false;
      while (p_ != end_ && digit(*p_)) ++p_;
    }
    const char* first = reinterpret_cast<const char*>(start);
    const char* last = reinterpret_cast<const char*>(p_);
    if (whole) {
      // As the library reads them: unsigned when not negative, else signed;
      // too large for either, a double.
      if (*first == '-') {
        std::int64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = static_cast<Json::number_integer_t>(v);
          return true;
        }
      } else {
        std::uint64_t v;
        if (auto r = std::from_chars(first, last, v); r.ec == std::errc() && r.ptr == last) {
          out = static_cast<Json::number_unsigned_t>(v);
          return true;
        }
      }
    }
    // Whole numbers too large for the integer types also get here: 18446744073709551616, one past
    // the largest uint64, becomes a double.
    double d;
    auto r = std::from_chars(first, last, d);
    if (r.ec != std::errc() || r.ptr != last) return false;  // out of range: the library decides
    out = d;
    return true;
  }

  const unsigned char* p_;
  const unsigned char* end_;
  bool reject_duplicates_;
  std::size_t max_depth_;
};

}  // namespace

// An empty result says only that this reader declined, not that the text is invalid, so the caller
// must parse it again.
std::optional<Json> read_json_fast(std::string_view text, bool reject_duplicates, std::size_t max_depth) {
  try {
    return FastReader(text, reject_duplicates, max_depth).document();
  } catch (const std::exception&) {
    return std::nullopt;  // allocation failure: the library reports it
  }
}

}  // namespace qedrin
