/*
 * Checks the text parsing behind the phone link server without opening a socket: percent decoding,
 * the request line with its query, the Content-Length header, single query parameters and the
 * missed-call form. Each test feeds literal text to one function and compares the fields that come
 * out. Broken input mostly yields empty or zero fields; only a request line without its three
 * words makes parse_request_head return nothing.
 */
#include "phonelink/request.h"

#include <gtest/gtest.h>

namespace qedrin::phonelink {
namespace {

// Escapes are turned into bytes first and the result is then checked as UTF-8. Otherwise the two
// halves of "%C3%A9" would each be replaced instead of giving one letter. A '%' without two hex
// digits after it is kept as it stands.
TEST(PercentDecode, EscapesPlusAndBrokenEscapes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a%20b+c", "a b c"},
      {"%EC%9D%8C.m4a", "음.m4a"},
      {"%C3%A9", "é"},
      {"%C3", "\xEF\xBF\xBD"},  // a lone lead byte
      {"%FF", "\xEF\xBF\xBD"},
      {"%%41", "%A"},  // the first '%' copied, the rest decodes
      {"%4", "%4"},    // '%' in one of the last two positions
      {"50%", "50%"},
      {"%zz", "%zz"},
      {"%4g", "%4g"},
      {"a=b", "a=b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
}

// The method is raised to capitals, and words may be parted by runs of spaces and tabs. A query
// piece is split at its first '=', so "name=x=y.m4a" keeps the second one. Values are decoded but
// names are compared as sent, which is why "%6B=2" does not set k.
TEST(ParseRequestHead, RequestLineAndQuery) {
  struct Case {
    const char* head;
    bool parsed;
    const char* method;
    const char* path;
    const char* k;
    const char* name;
  } cases[] = {
      {"get /ping?k=abc HTTP/1.1\r\n\r\n", true, "GET", "/ping", "abc", ""},
      {"POST /rec?k=a%20b&name=%EC%9D%8C.m4a HTTP/1.1\r\n\r\n", true, "POST", "/rec", "a b", "음.m4a"},
      {"GET /x HTTP/1.1 extra words\r\n\r\n", true, "GET", "/x", "", ""},
      {"GET  \t /x   HTTP/1.1\n\n", true, "GET", "/x", "", ""},
      {"GET /%69ng HTTP/1.1\r\n\r\n", true, "GET", "/%69ng", "", ""},  // path never decoded
      {"GET /a?name=x=y.m4a&k=1 HTTP/1.1\r\n\r\n", true, "GET", "/a", "1", "x=y.m4a"},
      {"GET /a?k=&k=second HTTP/1.1\r\n\r\n", true, "GET", "/a", "", ""},  // first wins, even empty
      {"GET /a?K=1&%6B=2&k HTTP/1.1\r\n\r\n", true, "GET", "/a", "", ""},
      {"GET /a?&&k=1& HTTP/1.1\r\n\r\n", true, "GET", "/a", "1", ""},
      {"GET /ping\r\n\r\n", false, "", "", "", ""},
      {"\r\nGET /ping HTTP/1.1\r\n\r\n", false, "", "", "", ""},
      {"", false, "", "", "", ""},
  };
  for (const Case& c : cases) {
    auto r = parse_request_head(c.head);
    ASSERT_EQ(r.has_value(), c.parsed) << c.head;
    // A refused head has no fields to compare.
    if (!r) continue;
    EXPECT_EQ(r->method, c.method) << c.head;
    EXPECT_EQ(r->path, c.path) << c.head;
    EXPECT_EQ(r->k, c.k) << c.head;
    EXPECT_EQ(r->name, c.name) << c.head;
  }
}

// A value that cannot be read counts as 0 and does not refuse the request. The largest 64-bit
// number is accepted, and one more overflows to 0. When the header is repeated the last one
// decides, even if it is unreadable: 3 followed by x gives 0.
TEST(ParseRequestHead, ContentLength) {
  struct Case {
    const char* header;
    std::uint64_t value;
  } cases[] = {
      {"Content-Length: 42", 42},
      {"content-length:7", 7},
      {"  CONTENT-LENGTH  :  9  ", 9},
      {"Content-Length: +5", 5},
      {"Content-Length: -5", 0},
      {"Content-Length: 1e3", 0},
      {"Content-Length: 12 bytes", 0},
      {"Content-Length: ", 0},
      {"Content-Length: 18446744073709551615", 18446744073709551615ull},
      {"Content-Length: 18446744073709551616", 0},
      {"Content-Length: 3\r\nContent-Length: 8", 8},  // the last one counts
      {"Content-Length: 3\r\nContent-Length: x", 0},
      {"X-Content-Length: 3", 0},
      {"Content-Length 3", 0},
  };
  for (const Case& c : cases) {
    std::string head = std::string("POST /call HTTP/1.1\r\n") + c.header + "\r\n\r\n";
    auto r = parse_request_head(head);
    ASSERT_TRUE(r) << c.header;
    EXPECT_EQ(r->content_length, c.value) << c.header;
  }
  // A final header line without LF still counts.
  EXPECT_EQ(parse_request_head("POST /a HTTP/1.1\nContent-Length: 4")->content_length, 4u);
}

// An absent parameter and an empty one look the same to the caller, since both give an empty
// string. Names must match in case, and the first match wins, so the later phone=2 is ignored.
TEST(QueryParam, FirstExactPieceDecoded) {
  const char* who = "GET /who?k=abc&phone=010-1234%205678&days=%2D3&phone=2 HTTP/1.1\r\n\r\n";
  EXPECT_EQ(query_param(who, "phone"), "010-1234 5678");
  EXPECT_EQ(query_param(who, "days"), "-3");
  EXPECT_EQ(query_param(who, "Phone"), "");
  EXPECT_EQ(query_param("GET /who HTTP/1.1\r\n\r\n", "phone"), "");
  EXPECT_EQ(query_param("GET\r\n\r\n", "phone"), "");
  EXPECT_EQ(query_param("GET /who?phone\r\n", "phone"), "");  // no '=': skipped
}

// Unlike in the query, names are decoded here before they are compared, so "c%61ller" is caller.
// Values are trimmed after decoding, which removes the spaces that "%20" brings in at both ends.
TEST(ParseMissedForm, FieldsDecodedTrimmedFirstWins) {
  MissedForm f =
      parse_missed_form("&&c%61ller=%20010-1234-5678%20&time=2024-03-05+09%3A07&caller=2&msg&msg=late&receiver=r&");
  EXPECT_EQ(f.caller, "010-1234-5678");
  EXPECT_EQ(f.time, "2024-03-05 09:07");
  EXPECT_EQ(f.msg, "");  // a piece without '=' is its first occurrence
  EXPECT_EQ(f.receiver, "r");

  // Field names are case-sensitive, and unknown fields are passed over without an error.
  MissedForm empty = parse_missed_form("Caller=1&other=2");
  EXPECT_EQ(empty.caller, "");
  EXPECT_EQ(empty.time, "");
}

}  // namespace
}  // namespace qedrin::phonelink
