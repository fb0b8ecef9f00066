/*
 * Checks the JSON layer from both sides: documents written to compact text, text read back by a
 * strict and a lenient reader, and members fetched with type checks. Where possible the expected
 * result comes from nlohmann itself, through dump() or Json::parse, so the tests hold the layer to
 * the library's behaviour. The two readers share one set of cases, with repeated member names as
 * the point where they differ. The read_ functions explain a refusal in an error text, while the
 * get_ functions answer nullopt.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include "support/same_document.h"

#include <string>
#include <vector>

namespace qedrin {
namespace {

// Gives `depth` arrays inside each other: nested(3) is "[[[]]]". The innermost array is empty, so
// the nesting equals the argument exactly, which the limit cases depend on.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonWrite, CompactOrderedRawUtf8ShortestDoubles) {
  Json call;
  call["id"] = 42;
  call["file_path"] = "C:\\rec\\a.m4a";
  call["contact_name"] = "\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99";  // 홍길동
  // A whole-numbered double keeps its ".0" in the text, so it reads back as a double and not as an
  // integer.
  call["duration_sec"] = 12.0;
  call["ratio"] = 0.1;
  call["big"] = 1e300;
  // JSON has no NaN, so it is written as null, the same text as the real null in the next member.
  call["nan"] = std::numeric_limits<double>::quiet_NaN();
  call["memo"] = nullptr;
  call["tags"] = Json::array({"a\"b", "\n"});
  EXPECT_EQ(
      to_json_text(call),
      "{\"id\":42,\"file_path\":\"C:\\\\rec\\\\a.m4a\",\"contact_name\":\"\xED\x99\x8D\xEA\xB8\xB8\xEB\x8F\x99\","
      "\"duration_sec\":12.0,\"ratio\":0.1,\"big\":1e+300,\"nan\":null,\"memo\":null,\"tags\":[\"a\\\"b\",\"\\n\"]}");
  // Shortest text that reads back to the same double.
  for (double d : {0.1 + 0.2, 1.0 / 3.0, 5e-324, 123456789.125}) {
    // The comparison is exact, not approximate: 0.1 + 0.2 needs 17 digits and 5e-324 is the
    // smallest double above zero, so a writer that rounds would fail here.
    auto back = parse_strict(to_json_text(Json(d)));
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->get<double>(), d);
  }
  EXPECT_EQ(to_json_text(Json(0.30000000000000004)), "0.30000000000000004");
}

TEST(JsonWrite, IllFormedUtf8IsReplacedNotThrown) {
  Json doc;
  // 0xFF can never start a character, and E2 82 is a three-byte character cut off at the end, so
  // each becomes one U+FFFD. The literal is split because "\xFFb" would take the b as another hex
  // digit.
  doc["s"] = std::string(
      "a\xFF"
      "b\xE2\x82");
  // Member names pass through the same replacement as values.
  doc[std::string("k\xC0")] = 1;
  EXPECT_EQ(to_json_text(doc),
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\",\"k\xEF\xBF\xBD\":1}");
}

// The library's own dump is the reference: the fast writer must not change a
// byte of any reply, and replaces ill-formed UTF-8 the same way (one U+FFFD
// per maximal ill-formed part).
TEST(JsonWrite, SameBytesAsTheLibraryDump) {
  struct Case {
    std::string text;
    std::string want;  // the string as written, quotes included; empty: only compare
  };
  const std::string r = "\xEF\xBF\xBD";
  // Rows put escapes and multi-byte characters at varied offsets. In "0123456\"89abcdef\\" the
  // quote is byte 7 and the backslash byte 16, on either side of eight-byte boundaries, where code
  // that handles whole words could slip. The replacement counts follow the lead byte: E2 82 begins
  // a valid character and gives one mark, while E0 80 80 gives three because 80 may not follow E0.
  const std::vector<Case> cases = {
      {"", "\"\""},
      {"plain ascii longer than one word", ""},
      {"0123456\"89abcdef\\", "\"0123456\\\"89abcdef\\\\\""},
      {std::string("\x00\x01\x1F\x7F", 4), "\"\\u0000\\u0001\\u001f\x7F\""},
      {"\b\t\n\f\r/", "\"\\b\\t\\n\\f\\r/\""},
      {"\xC2\xA9\xED\x99\x8D\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"
       "abcdefgh",
       ""},
      {"abcdefg\xED\x99\x8D\xEA\xB8\xB8\"\xEB\x8F\x99", ""},
      {"\x80", "\"" + r + "\""},
      {"\xC0\x80", "\"" + r + r + "\""},
      {"\xE0\x80\x80", "\"" + r + r + r + "\""},
      {"\xED\xA0\x80", "\"" + r + r + r + "\""},
      {"\xF4\x90\x80\x80", "\"" + r + r + r + r + "\""},
      {"\xF5x", "\"" + r + "x\""},
      {"\xE2\x82x", "\"" + r + "x\""},
      {"\xF0\x9F\x98", "\"" + r + "\""},
      {"abcdefgh\xE2\x82", "\"abcdefgh" + r + "\""},
      {"\xE2\x82\xE2\x82\xAC\x80\"", ""},
      {"\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8\n", ""},
      // Korean, three bytes a character with blanks between, then ASCII.
      {"상담원: 안녕하세요 고객님, \"견적\" 드릴게요\tplain ascii after it\n끝", ""},
      {"\xEF\xBF\xBF\xE1\x80\x80\xEC\x9D\x8C", ""},
      {"가\xEA\xB0", "\"가" + r + "\""},
      {"가\xEA\xB0"
       "A",
       "\"가" + r + "A\""},
      {"\xEA\xC0\x80", "\"" + r + r + r + "\""},
      {"\xEA\xB0\xC0", "\"" + r + r + "\""},
  };
  for (const Case& c : cases) {
    const Json as_value(c.text);
    const std::string lib = as_value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(to_json_text(as_value), lib) << c.text;
    // Checking the library's text against `want` guards the reference itself. Together with the
    // equality above it also fixes our own output.
    if (!c.want.empty()) {
      EXPECT_EQ(lib, c.want) << c.text;
    }
    Json doc = Json::object();
    // The same text is used as member name and as value, next to the other kinds of value.
    // 18446744073709551615 is 2^64-1, which fits only the unsigned type.
    doc[c.text] = Json::array({c.text, -7, 18446744073709551615ull, true, nullptr, 2.5, Json::object()});
    doc["next"] = Json::array();
    EXPECT_EQ(to_json_text(doc), doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) << c.text;
  }
}

TEST(JsonParse, AcceptedDocuments) {
  struct Case {
    const char* text;
    const char* compact;
  };
  const Case cases[] = {
      {" \t\r\n{\"b\":1,\"a\":[true,null,-1e3]} \n", "{\"b\":1,\"a\":[true,null,-1000.0]}"},
      {"\"\\u00e9\\ud83d\\ude00\"", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
      {"18446744073709551615", "18446744073709551615"},
      {"[]", "[]"},
      {"{\"a\":{},\"b\":{\"a\":1}}", "{\"a\":{},\"b\":{\"a\":1}}"},  // same key in different objects
  };
  for (const auto& c : cases) {
    for (auto parse : {&parse_strict, &parse_lenient}) {
      // The limit is spelled out because a call through a function pointer gets no default
      // arguments.
      auto r = parse(c.text, 64);
      ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
      EXPECT_EQ(to_json_text(*r), c.compact) << c.text;
    }
  }
}

// Both readers build what the library's own reader builds: the same types
// (unsigned, signed, double), the same texts, the same member order.
TEST(JsonParse, SameDocumentAsTheLibraryReader) {
  // The numbers sit on the edges between types: 18446744073709551615 still fits unsigned, one more
  // must become a double, and so must -9223372036854775809, one below the signed minimum. 1e-400
  // is too small for a double.
  const char* texts[] = {
      "[0,-0,1,-1,9223372036854775807,-9223372036854775808,18446744073709551615]",
      "[18446744073709551616,-9223372036854775809,1E2,0.5e-3,1e-400,2.5,-0.0]",
      "\"\\/\\\\\\\"\\b\\f\\n\\r\\t\\u0000\\u00E9\\uD83D\\uDE00\"",
      "{\"z\":1,\"a\":{\"k\":[]},\"z\":[2,{\"z\":3}]}",
      "\"\xED\x99\x8D\x7F abcdefghijklmnop\"",
      "\xEF\xBB\xBF[1]",
  };
  for (const char* text : texts) {
    const Json lib = Json::parse(text);
    // The lenient reader is used because the strict one refuses the text that repeats "z".
    auto ours = parse_lenient(text);
    ASSERT_TRUE(ours.ok()) << text << ": " << ours.error();
    // The library's == calls 1 and 1.0 equal, so it could not show that a number was read as the
    // wrong type.
    EXPECT_TRUE(testing::same_document(*ours, lib))
        << text << ": " << to_json_text(*ours) << " vs " << to_json_text(lib);
  }
}

TEST(JsonParse, RefusedDocuments) {
  // The message part is looked at only when the strict reader refuses, so the byte-order mark row
  // leaves it empty. For the lenient reader just the refusal is compared, not its wording.
  struct Case {
    std::string text;
    bool strict_refuses;
    bool lenient_refuses;
    const char* message_part;  // in the strict error
  };
  const Case cases[] = {
      {"", true, true, "end of input"},
      {"  ", true, true, "end of input"},
      {"{\"a\":1} x", true, true, "end of input"},
      {"{\"a\":1}{\"a\":1}", true, true, "end of input"},
      {"[1,]", true, true, "syntax error"},
      {"{'a':1}", true, true, "syntax error"},
      {"\"\xFF\"", true, true, "invalid"},
      {"\xEF\xBB\xBF{}", false, false, ""},  // a byte-order mark is skipped by the reader
      {"\f{}", true, true, "invalid literal"},
      {"{\"a\":1,\"a\":2}", true, false, "duplicate field `a`"},
      {"{\"x\":{\"segments\":[],\"segments\":[]}}", true, false, "duplicate field `segments`"},
  };
  for (const auto& c : cases) {
    auto s = parse_strict(c.text);
    EXPECT_EQ(!s.ok(), c.strict_refuses) << c.text;
    if (!s.ok()) {
      // A substring is enough, which leaves the rest of the message free to change.
      EXPECT_NE(s.error().find(c.message_part), std::string::npos) << c.text << " -> " << s.error();
    }
    EXPECT_EQ(!parse_lenient(c.text).ok(), c.lenient_refuses) << c.text;
  }
}

TEST(JsonParse, LenientKeepsFirstPositionLastValue) {
  auto r = parse_lenient("{\"a\":1,\"b\":2,\"a\":{\"c\":3}}");
  ASSERT_TRUE(r.ok());
  // The second "a" replaces the value in place: "a" stays ahead of "b" although its last value
  // came after it.
  EXPECT_EQ(to_json_text(*r), "{\"a\":{\"c\":3},\"b\":2}");
}

TEST(JsonParse, DepthLimit) {
  struct Case {
    std::size_t depth, limit;
    bool ok;
  };
  // The limit is inclusive: depth 127 passes with limit 127, and 128 is refused with it.
  const Case cases[] = {{1, 1, true},      {2, 1, false},    {127, 127, true},
                        {128, 127, false}, {128, 128, true}, {129, 128, false}};
  for (const auto& c : cases) {
    auto s = parse_strict(nested(c.depth), c.limit);
    EXPECT_EQ(s.ok(), c.ok) << c.depth << "/" << c.limit;
    if (!s.ok()) {
      EXPECT_NE(s.error().find("nesting"), std::string::npos) << s.error();
    }
    EXPECT_EQ(parse_lenient(nested(c.depth), c.limit).ok(), c.ok) << c.depth << "/" << c.limit;
  }
  // Scalars have no depth; objects count like arrays.
  EXPECT_TRUE(parse_strict("1", 0).ok());
  // Three objects are open at the deepest point, the outer one, the value of "a" and the value of
  // "b", which is one more than the limit of 2.
  EXPECT_FALSE(parse_lenient("{\"a\":{\"b\":{}}}", 2).ok());
  // Far beyond any limit: a clean error, not a stack overflow.
  const std::string deep(1'000'000, '[');
  // This text is never closed, so it could not be accepted anyway. The point is that the call
  // returns an error at all.
  EXPECT_FALSE(parse_lenient(deep).ok());
  EXPECT_FALSE(parse_strict(deep).ok());
  EXPECT_FALSE(parse_lenient(std::string(500'000, '{')).ok());
}

TEST(JsonRead, TypedFieldsOfStrictDocuments) {
  // "u" is the largest int64 and "big" is one more, so the pair tests both sides of the signed
  // range.
  auto doc =
      parse_strict(R"({"s":"t","i":-5,"u":9223372036854775807,"big":9223372036854775808,"f":1.5,"e":5e5,"b":false,)"
                   R"("n":null,"a":[1],"o":{"k":1}})");
  ASSERT_TRUE(doc.ok());
  const Json& d = *doc;

  EXPECT_EQ(read_string(d, "s").value(), "t");
  EXPECT_EQ(read_int64(d, "i").value(), -5);
  EXPECT_EQ(read_int64(d, "u").value(), INT64_MAX);
  // An integer is accepted where a double is asked for. The reverse is refused below, for "f" and
  // "e".
  EXPECT_EQ(read_double(d, "i").value(), -5.0);
  EXPECT_EQ(read_double(d, "f").value(), 1.5);
  EXPECT_EQ(read_bool(d, "b").value(), false);
  EXPECT_EQ(read_array(d, "a")->size(), 1u);
  EXPECT_EQ(read_object(d, "o")->at("k"), 1);

  struct Refusal {
    const char* what;
    bool failed;
    std::string message;
  };
  // The read_ functions return different Result types, so a generic lambda reduces each to a flag
  // and a copy of its message. Its `what` stays empty because the label is the pair's first
  // member.
  auto fail_of = [](const auto& r) { return Refusal{"", !r.ok(), r.ok() ? "" : r.error()}; };
  // 5e5 is a whole number, 500000, but its exponent form is read as a double, so read_int64
  // refuses it. The checks below pick rows 0, 1 and 10 by index, so a new row belongs at the end.
  const std::pair<const char*, Refusal> refusals[] = {
      {"missing string", fail_of(read_string(d, "nope"))},
      {"string from number", fail_of(read_string(d, "i"))},
      {"string from null", fail_of(read_string(d, "n"))},
      {"int from fraction", fail_of(read_int64(d, "f"))},
      {"int from exponent", fail_of(read_int64(d, "e"))},
      {"int out of range", fail_of(read_int64(d, "big"))},
      {"double from string", fail_of(read_double(d, "s"))},
      {"bool from null", fail_of(read_bool(d, "n"))},
      {"array from object", fail_of(read_array(d, "o"))},
      {"object from array", fail_of(read_object(d, "a"))},
      {"not an object", fail_of(read_string(Json::array({1}), "s"))},
  };
  for (const auto& [what, r] : refusals) EXPECT_TRUE(r.failed) << what;
  EXPECT_EQ(refusals[0].second.message, "missing field `nope`");
  EXPECT_NE(refusals[1].second.message.find("`i`"), std::string::npos);
  EXPECT_NE(refusals[10].second.message.find("`s`"), std::string::npos);
}

// An absent member, a null, a wrong type and a document that is not an object all give the same
// nullopt, so a caller cannot tell them apart.
TEST(JsonRead, LenientGettersAnswerNothingOnAbsenceOrType) {
  auto doc = parse_lenient(R"({"s":"t","i":7,"f":2.5,"b":true,"n":null,"e":5e5})");
  ASSERT_TRUE(doc.ok());
  const Json& d = *doc;
  EXPECT_EQ(get_string(d, "s"), "t");
  EXPECT_EQ(get_int64(d, "i"), 7);
  EXPECT_EQ(get_double(d, "i"), 7.0);
  EXPECT_EQ(get_double(d, "f"), 2.5);
  EXPECT_EQ(get_bool(d, "b"), true);

  EXPECT_EQ(get_string(d, "n"), std::nullopt);
  EXPECT_EQ(get_string(d, "i"), std::nullopt);
  EXPECT_EQ(get_string(d, "missing"), std::nullopt);
  // 2.5 is not cut down to 2, and 5e5 is refused as well, as in the strict reads.
  EXPECT_EQ(get_int64(d, "f"), std::nullopt);
  EXPECT_EQ(get_int64(d, "e"), std::nullopt);
  EXPECT_EQ(get_int64(d, "s"), std::nullopt);
  EXPECT_EQ(get_double(d, "b"), std::nullopt);
  EXPECT_EQ(get_bool(d, "i"), std::nullopt);
  EXPECT_EQ(get_string(Json("s"), "s"), std::nullopt);
  EXPECT_EQ(get_int64(Json(nullptr), "i"), std::nullopt);
}

}  // namespace
}  // namespace qedrin
