/*
 * Checks JSON parsing, field-by-field reading and writing, mostly by comparing exact output text
 * and exact error messages. Text goes through parseFirst into a Document, which an ObjectReader
 * reads into typed fields or toAny turns into a generic value, and a Writer turns values back into
 * text. Failures are values rather than exceptions: parseFirst returns a result to test before
 * use, while the reader and the writer hold a failure until status() or finish() is asked. Many
 * tests are tables of cases run through one loop, so a new rule usually means a new row.
 */
#include "platform/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/memory_limit.hpp"

namespace ostvane::json {
namespace {

// The result of finish() is dereferenced without a check, so this is only for values that can be
// written; a NaN or an infinity would make finish() return an error instead of text.
std::string compact(const Any& value) {
  Writer w;
  w.any(value);
  return *w.finish();
}

// Takes the optional map as it is, so a map without a value comes out as null and not as {}.
std::string compact(const AnyMap& value) {
  Writer w;
  w.map(value);
  return *w.finish();
}

// --- parseFirst ---

TEST(JsonParseFirst, ReadsOnlyTheFirstValue) {
  auto doc = parseFirst(R"({"a":1} trailing garbage {)");
  // The streamed message is evaluated only when the assertion fails, so error() is asked for only
  // when there is an error.
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(compact(*doc), R"({"a":1})");
  // The number ends at the space, so the result is 12 and the 34 after it is neither read nor
  // reported.
  auto number = parseFirst("12 34");
  ASSERT_TRUE(number);
  EXPECT_EQ(number->asUint64(), 12u);
}

TEST(JsonParseFirst, ErrorsReadLikeTheStandardDecoder) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Input that stops too early gives the same message wherever it stops. Otherwise the message
  // names the offending character and what was expected there: in "[1,]" the comma demands another
  // value, so the bracket is refused as the beginning of one. In "tru x" the space stands where
  // the literal needs its e. The number 1e400 is well-formed but larger than a double can hold, so
  // it fails as a conversion and not as a syntax error.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   \n", "unexpected end of JSON input"},
      {"[", "unexpected end of JSON input"},
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":"unterminated)", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of object key string"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru x", "invalid character ' ' in literal"},
      {R"({"n":1e400})", "json: cannot unmarshal number 1e400 into value of type float64"},
  };
  for (const auto& c : cases) {
    auto doc = parseFirst(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().message(), c.message) << c.text;
  }
}

TEST(JsonParseFirst, InvalidUtf8InStringsReadsAsReplacementCharacter) {
  // The byte 0xFF cannot occur in UTF-8. It does not fail the parse: that one byte becomes U+FFFD,
  // which is EF BF BD in UTF-8, and its neighbours x and y are kept.
  auto doc = parseFirst("{\"a\":\"x\xff" "y\"}");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(ObjectReader(*doc).find("a")->asString(), "x\xEF\xBF\xBDy");
}

// Two levels give [[]]. There is no whitespace, so an accepted document can be compared directly
// with its compact output.
std::string nestedArrays(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Two levels give {"k":{"k":null}}. The innermost null is a value but not a level of nesting, so
// 256 here means exactly 256 open objects.
std::string nestedObjects(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += R"({"k":)";
  text += "null";
  return text + std::string(levels, '}');
}

// Every walk over a document at the depth limit fits in a 256 KiB stack (twice that under the
// address sanitizer): the parse, the conversion to any-values, the writer, copies and
// destruction. Deeper documents are refused before anything walks them
// (9,995 levels overflowed a 4 MiB stack).
TEST(JsonParseFirst, NestingIsBoundedAndEveryWalkFitsASmallStack) {
  const std::size_t stack = std::size_t{ostvane::testing::kAddressSanitizer ? 512 : 256} * 1024;
  const std::string tooDeep = "JSON nested deeper than 256 levels";
  struct Case {
    const char* name;
    std::string text;
    std::string error;  // empty: accepted
  };
  // The rows stand on both sides of the limit, 256 accepted and 257 refused, for arrays and
  // objects alike. The unclosed arrays must report the depth and not an unexpected end, which
  // shows that the depth is checked before the text is known to be complete.
  const Case cases[] = {
      {"256 arrays", nestedArrays(256), ""},
      {"256 objects", nestedObjects(256), ""},
      {"257 arrays", nestedArrays(257), tooDeep},
      {"257 objects", nestedObjects(257), tooDeep},
      {"9,995 arrays", nestedArrays(9995), tooDeep},
      {"100,000 objects", nestedObjects(100000), tooDeep},
      {"100,000 unclosed arrays", std::string(100000, '['), tooDeep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The texts are built outside, on the ordinary stack; only the work in the lambda runs on the
    // small one. A failing ASSERT inside returns from the lambda alone, so the loop still goes on
    // to the next case.
    ASSERT_TRUE(ostvane::testing::runOnStack(stack, [&] {
      auto doc = parseFirst(c.text);
      if (!c.error.empty()) {
        ASSERT_FALSE(doc);
        EXPECT_EQ(doc.error().message(), c.error);
        return;
      }
      ASSERT_TRUE(doc) << doc.error().message();
      // These values live inside the lambda so that their destructors run on the small stack too.
      // Moving them out would leave recursive destruction untested.
      const Any any = toAny(*doc);
      const Any copy = any;
      const Document documentCopy = *doc;
      EXPECT_EQ(compact(copy), c.text);
      EXPECT_EQ(compact(documentCopy), c.text);
    }));
  }
}

// Values of every kind count, keys do not: a million are read, one more is refused.
TEST(JsonParseFirst, ValuesAreBoundedPerDocument) {
  // Each element is followed by a comma and the last comma is then overwritten with the closing
  // bracket: two elements "0" give [0,0]. At least one element is needed, since with none the
  // opening bracket itself would be overwritten.
  const auto array = [](std::size_t elements, std::string_view element) {
    std::string text = "[";
    for (std::size_t i = 0; i < elements; ++i) (text += element) += ',';
    text.back() = ']';
    return text;
  };
  std::string members = "{";
  // The keys are all different, so the count does not depend on how repeated keys are treated.
  for (int i = 0; i < 999'999; ++i) members += "\"" + std::to_string(i) + "\":0,";
  members.back() = '}';
  const std::string tooMany = "JSON document has more than 1000000 values";
  struct Case {
    const char* name;
    std::string text;
    std::string error;
  };
  // The outer container counts as a value as well. With 999,999 elements the total is 1,000,000,
  // which is accepted; with 1,000,000 elements it is 1,000,001. In the last row 1 outer array,
  // 500,000 inner arrays and 500,000 strings also make 1,000,001, so nested values must be counted
  // and not just the top-level elements.
  const Case cases[] = {
      {"an array and 999,999 numbers", array(999'999, "0"), ""},
      {"an object and 999,999 members", members, ""},
      {"an array and 1,000,000 numbers", array(1'000'000, "0"), tooMany},
      {"an array and 1,000,000 empty objects", array(1'000'000, "{}"), tooMany},
      {"an array and 500,000 arrays of one string", array(500'000, R"([""])"), tooMany},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parseFirst(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(doc) << doc.error().message();
    } else {
      ASSERT_FALSE(doc);
      EXPECT_EQ(doc.error().message(), c.error);
    }
  }
}

// A document within the bounds that needs more memory than there is fails as an error.
TEST(JsonParseFirst, RunningOutOfMemoryIsAnError) {
  if (!ostvane::testing::kAddressSpaceLimitWorks) GTEST_SKIP() << "no address-space limit under the sanitizer";
  // A fresh process: memory that earlier tests freed would otherwise be there to reuse.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The array and its 999,999 strings make exactly 1,000,000 values, so the value limit does not
  // refuse the document first. The text is built before the address space is limited, which leaves
  // the parse as the step that runs out. It is 1 + 3 * 999,999 = 2,999,998 bytes long, and the
  // expected message includes that size.
  std::string strings = "[";
  for (int i = 0; i < 999'999; ++i) strings += R"("",)";
  strings.back() = ']';
  // The exit code tells the outcomes apart: 2 when the limit could not be set, 1 when the document
  // was parsed after all, 0 when parsing returned an error. Growth is held to 16 MiB, under 17
  // bytes for each value. The pattern is anchored at both ends, so the child may print nothing but
  // the message.
  EXPECT_EXIT(
      {
        if (!ostvane::testing::limitAddressSpaceGrowth(std::size_t{16} << 20)) std::exit(2);
        auto doc = parseFirst(strings);
        std::fputs(doc ? "parsed" : doc.error().message().c_str(), stderr);
        std::exit(doc ? 1 : 0);
      },
      ::testing::ExitedWithCode(0),
      "^not enough memory to read a JSON document of " + std::to_string(strings.size()) + " bytes$");
}

TEST(JsonParseFirst, KeepsRepeatedKeysInDocumentOrder) {
  auto doc = parseFirst(R"({"id":"a","ID":"b","id":"c"})");
  ASSERT_TRUE(doc);
  std::vector<std::string> order;
  // The document itself merges nothing: id, ID and id stay three members in the order written.
  // Choosing among them is left to the reader, which takes the last match below.
  for (const auto& [name, value] : doc->members()) order.push_back(name + "=" + value.asString());
  EXPECT_EQ(order, (std::vector<std::string>{"id=a", "ID=b", "id=c"}));
  ObjectReader r(*doc);
  std::string id;
  r.read("id", id);
  EXPECT_EQ(id, "c");
}

// A map of any value holds each key once, sorted by bytes, the last of a repeated key kept, at
// every level; its numbers are doubles whatever the text wrote.
TEST(JsonParseFirst, AnyValuesSortKeysAndKeepTheLastRepeatedOne) {
  auto doc = parseFirst(R"({"b":1,"a":[{"y":-2,"x":null,"y":3}],"b":"last","B":12})");
  ASSERT_TRUE(doc);
  const Any any = toAny(*doc);
  EXPECT_EQ(compact(any), R"({"B":12,"a":[{"x":null,"y":3}],"b":"last"})");
  // Members are indexed in sorted order, not document order: 0 is "B", because capitals sort
  // before small letters by byte, and 1 is "a". Within its object, member 1 is the surviving y,
  // which is 3. Both were written as integers and are still held as floating.
  EXPECT_EQ(any.members()[0].second.kind(), Any::Kind::floating);
  EXPECT_EQ(any.members()[1].second.items()[0].members()[1].second.kind(), Any::Kind::floating);
  // A value built in code follows the same rule as one converted from a document: sorted keys, and
  // the last z wins.
  EXPECT_EQ(compact(Any::object({{"z", 1}, {"a", true}, {"z", 2}})), R"({"a":true,"z":2})");
}

// --- ObjectReader ---

struct Record {
  std::string name;
  std::int64_t size = 0;
  int count = 0;
  std::uint64_t total = 0;
  double ratio = 0;
  bool enabled = false;
  Duration interval = 0;
  StringList tags;
  StringMap labels;
  AnyMap params;
};

// A parse error is returned before anything is read. After that the reader remembers its first
// failure, so the calls need no checks in between and status() at the end is enough. On failure,
// fields read before the bad one may already have been changed in out.
Status readRecord(std::string_view text, Record& out) {
  auto doc = parseFirst(text);
  if (!doc) return doc.error();
  ObjectReader r(*doc);
  r.read("name", out.name);
  r.read("size", out.size);
  r.read("count", out.count);
  r.read("total", out.total);
  r.read("ratio", out.ratio);
  r.read("enabled", out.enabled);
  r.readDuration("interval", out.interval);
  r.read("tags", out.tags);
  r.read("labels", out.labels);
  r.read("params", out.params);
  return r.status();
}

TEST(JsonObjectReader, ReadsEveryKindOfField) {
  Record rec;
  // The total is 2^64 - 1, which fits only an unsigned 64-bit integer and would lose digits in a
  // double. A null inside the tags becomes an empty string and keeps its place, and a key that
  // nobody reads is ignored.
  ASSERT_TRUE(readRecord(R"({"name":"nginx","size":-5,"count":7,"total":18446744073709551615,
      "ratio":0.25,"enabled":true,"interval":300000000000,"tags":["a",null,"b"],
      "labels":{"z":"1","a":"2"},"params":{"n":3,"list":[1,"x",null],"o":{"k":false}},
      "unknown":{"ignored":[1,2]}})",
                         rec).has_value());
  EXPECT_EQ(rec.name, "nginx");
  EXPECT_EQ(rec.size, -5);
  EXPECT_EQ(rec.count, 7);
  EXPECT_EQ(rec.total, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(rec.ratio, 0.25);
  EXPECT_TRUE(rec.enabled);
  // Durations are plain integers in nanoseconds: 300000000000 is 300 seconds.
  EXPECT_EQ(rec.interval, 300 * kSecond);
  EXPECT_EQ(rec.tags, (std::vector<std::string>{"a", "", "b"}));
  EXPECT_EQ(rec.labels, (std::map<std::string, std::string>{{"a", "2"}, {"z", "1"}}));
  ASSERT_TRUE(rec.params.has_value());
  EXPECT_EQ(rec.params->at("n").kind(), Any::Kind::floating);
  EXPECT_EQ(compact(rec.params), R"({"list":[1,"x",null],"n":3,"o":{"k":false}})");
}

TEST(JsonObjectReader, MatchesKeysWithoutRegardToCaseAndLastWins) {
  struct Case {
    std::string text;
    std::string name;
  };
  const Case cases[] = {
      {R"({"NAME":"upper"})", "upper"},
      {R"({"Name":"first","name":"exact"})", "exact"},
      {R"({"name":"exact","NaMe":"later"})", "later"},   // last in document order wins
      {R"({"name":"kept","name":null})", "kept"},        // null leaves the field alone
      {R"({"nam":"x","names":"y"})", "preset"},          // near names do not match
  };
  for (const auto& c : cases) {
    Record rec;
    // The preset value makes an untouched field visible; with an empty default, a key that did not
    // match could not be told from one that read an empty string.
    rec.name = "preset";
    ASSERT_TRUE(readRecord(c.text, rec).has_value()) << c.text;
    EXPECT_EQ(rec.name, c.name) << c.text;
  }
}

// Null acts differently here than on a string field: it clears the list or map, even one filled by
// an earlier key. TAGS matches tags and comes later, so the list already given is dropped.
TEST(JsonObjectReader, NullEmptiesListsAndMaps) {
  Record rec;
  ASSERT_TRUE(readRecord(R"({"tags":["a"],"TAGS":null,"labels":null,"params":null})", rec).has_value());
  EXPECT_FALSE(rec.tags.has_value());
  EXPECT_FALSE(rec.labels.has_value());
  EXPECT_FALSE(rec.params.has_value());
}

TEST(JsonObjectReader, WrongTypesFailTheRecord) {
  struct Case {
    std::string text;
    std::string message;
  };
  // Integer fields go by how the number is written: 1e3 and 1.0 are refused although both are
  // whole. The range rows are one past the largest value: 9223372036854775808 is 2^63 and
  // 2147483648 is 2^31. For a wrong element inside a list or map the message keeps the field's
  // name but gives the element's type, so [1] in tags reports string and not []string.
  const Case cases[] = {
      {R"({"name":5})", R"(json: cannot unmarshal number into field "name" of type string)"},
      {R"({"size":1.5})", R"(json: cannot unmarshal number into field "size" of type int64)"},
      {R"({"size":1e3})", R"(json: cannot unmarshal number into field "size" of type int64)"},
      {R"({"size":1.0})", R"(json: cannot unmarshal number into field "size" of type int64)"},
      {R"({"size":9223372036854775808})", R"(json: cannot unmarshal number into field "size" of type int64)"},
      {R"({"count":2147483648})", R"(json: cannot unmarshal number into field "count" of type int)"},
      {R"({"total":-1})", R"(json: cannot unmarshal number into field "total" of type uint64)"},
      {R"({"ratio":"1"})", R"(json: cannot unmarshal string into field "ratio" of type float64)"},
      {R"({"enabled":"true"})", R"(json: cannot unmarshal string into field "enabled" of type bool)"},
      {R"({"enabled":1})", R"(json: cannot unmarshal number into field "enabled" of type bool)"},
      {R"({"interval":"5m"})", R"(json: cannot unmarshal string into field "interval" of type time.Duration)"},
      {R"({"tags":"a"})", R"(json: cannot unmarshal string into field "tags" of type []string)"},
      {R"({"tags":[1]})", R"(json: cannot unmarshal number into field "tags" of type string)"},
      {R"({"labels":[]})", R"(json: cannot unmarshal array into field "labels" of type map[string]string)"},
      {R"({"labels":{"a":{}}})", R"(json: cannot unmarshal object into field "labels" of type string)"},
      {R"({"params":true})", R"(json: cannot unmarshal bool into field "params" of type map[string]interface {})"},
      // a wrong value fails even when a later key of the same name is right
      {R"({"name":1,"name":"ok"})", R"(json: cannot unmarshal number into field "name" of type string)"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {R"("text")", "json: cannot unmarshal string into value of type object"},
  };
  for (const auto& c : cases) {
    Record rec;
    auto status = readRecord(c.text, rec);
    ASSERT_FALSE(status.has_value()) << c.text;
    EXPECT_EQ(status.error().message(), c.message) << c.text;
  }
}

// The values for b and c have the right types and would be read on their own. They keep their
// defaults because every read after the failure on a does nothing, and the error stays that of a.
TEST(JsonObjectReader, KeepsTheFirstFailureAndStopsReading) {
  auto doc = parseFirst(R"({"a":1,"b":"x","c":true})");
  ASSERT_TRUE(doc);
  ObjectReader r(*doc);
  std::string a;
  std::string b;
  bool c = false;
  r.read("a", a);
  r.read("b", b);
  r.read("c", c);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), R"(json: cannot unmarshal number into field "a" of type string)");
  EXPECT_EQ(b, "");
  EXPECT_FALSE(c);
}

// Null in place of the object counts as success with no fields, whereas an array or a string there
// is an error.
TEST(JsonObjectReader, TopLevelNullReadsNothing) {
  Record rec;
  EXPECT_TRUE(readRecord("null", rec).has_value());
}

TEST(JsonObjectReader, UuidAndTimeFields) {
  // The id is accepted in braces and capitals but is given back in lower case without braces. The
  // time keeps its own offset and its fraction instead of being turned into UTC.
  auto doc = parseFirst(R"({"id":"{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}","at":"2026-12-20T06:26:14.5+01:00"})");
  ASSERT_TRUE(doc);
  ObjectReader r(*doc);
  Uuid id;
  Time at;
  r.read("id", id);
  r.read("at", at);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(id.str(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
  EXPECT_EQ(at.formatRFC3339Nano(), "2026-12-20T06:26:14.5+01:00");

  // All three texts are valid JSON, so the parse succeeds and the failure has to come from reading
  // the field. An empty string is an error too and does not stand for a zero id.
  for (const char* bad : {R"({"id":""})", R"({"id":"not-a-uuid"})", R"({"id":7})"}) {
    auto d = parseFirst(bad);
    ObjectReader rr(*d);
    Uuid u;
    rr.read("id", u);
    EXPECT_FALSE(rr.ok()) << bad;
  }
  auto d = parseFirst(R"({"at":"yesterday"})");
  ObjectReader rt(*d);
  rt.read("at", at);
  EXPECT_FALSE(rt.ok());
}

TEST(JsonObjectReader, FindGivesTheLastMatchingValue) {
  auto doc = parseFirst(R"({"rapid_polling":{"enabled":true},"Rapid_Polling":null,"x":{}})");
  ASSERT_TRUE(doc);
  ObjectReader r(*doc);
  // The last match decides even when it is null: find gives nullptr and does not fall back to the
  // earlier object. A null value and a missing key therefore look the same to the caller.
  EXPECT_EQ(r.find("rapid_polling"), nullptr);
  ASSERT_NE(r.find("X"), nullptr);
  EXPECT_TRUE(r.find("X")->isObject());
  EXPECT_EQ(r.find("missing"), nullptr);
}

// --- Writer ---

TEST(JsonWriter, EscapesStringsSafely) {
  struct Case {
    std::string input;
    std::string quoted;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t", R"("\n\r\t")"},
      {std::string("\b\f\x01\x1f\0", 5), R"("\u0008\u000c\u0001\u001f\u0000")"},
      {"<a href='x'>&amp;</a>", R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e")"},
      {"\x7f", "\"\x7f\""},                                  // DEL is copied
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x84", "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x94\x84\""},
      {"a\xE2\x80\xA8" "b\xE2\x80\xA9", R"("a\u2028b\u2029")"},
      {"\xff", R"("\ufffd")"},
      {"\xC3", R"("\ufffd")"},                               // truncated sequence
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                     // overlong form
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},           // surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // past U+10FFFF
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},                  // a real U+FFFD stays as it is
  };
  for (const auto& c : cases) {
    std::string out;
    appendQuoted(out, c.input);
    EXPECT_EQ(out, c.quoted) << c.input;
  }
}

// Long texts are checked several bytes at a time: every byte and sequence, at every place in
// and across those steps, is written as it is written alone (the cases above fix that form).
TEST(JsonWriter, EscapesTheSameWhereverInATextItStands) {
  std::vector<std::string> pieces;
  for (int b = 0; b < 256; ++b) pieces.emplace_back(1, static_cast<char>(b));
  // Whole sequences are added because single bytes cannot show one straddling a step. The last is
  // deliberately cut short, two bytes of a three-byte form.
  for (const char* sequence : {"\xC3\xA9", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xF0\x9F\x94\x84", "\xE2\x80"}) {
    pieces.emplace_back(sequence);
  }
  for (const std::string& piece : pieces) {
    std::string alone;
    appendQuoted(alone, piece);
    // Strips the surrounding quotes, leaving only the escaped form of the piece.
    const std::string inner = alone.substr(1, alone.size() - 2);
    // Eighteen starting places put the piece at every offset within an 8-byte or a 16-byte block
    // and past its end. The padding is plain ASCII, so it cannot complete a truncated sequence and
    // change how the piece is written.
    for (std::size_t before = 0; before <= 17; ++before) {
      for (std::size_t after : {std::size_t{0}, std::size_t{3}, std::size_t{9}}) {
        std::string out;
        appendQuoted(out, std::string(before, 'x') + piece + std::string(after, 'y'));
        ASSERT_EQ(out, '"' + std::string(before, 'x') + inner + std::string(after, 'y') + '"')
            << "piece " << ::testing::PrintToString(piece) << " after " << before << " bytes";
      }
    }
  }
}

TEST(JsonWriter, FormatsFloatsLikeTheStandardEncoder) {
  struct Case {
    double value;
    std::string text;
  };
  // Plain digits are used from 1e-6 up to but not including 1e21, and an exponent outside that
  // range: 0.000001 stays as it is while 0.0000001 becomes 1e-7, with no zero before the 7. The
  // literal 9007199254740993 is 2^53 + 1, which no double holds, so it is already 9007199254740992
  // before it is formatted. Negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {16, "16"},
      {0.1, "0.1"},
      {2.5, "2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      // Past 2^53 the shortest digits that read back, then zeros: never the exact binary value.
      {18446744073709551615.0, "18446744073709552000"},
      {1.2345678901234568e20, "123456789012345680000"},
      {9007199254740993.0, "9007199254740992"},
      {1234567890123456.8, "1234567890123456.8"},
      {0.1 + 0.2, "0.30000000000000004"},
      {-0.00012, "-0.00012"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {-1.25e-10, "-1.25e-10"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
}

TEST(JsonWriter, CompactDocument) {
  Writer w;
  // A list without a value is written as null, while an empty array is written as []. Integers are
  // written exactly: g keeps all its digits, though the same number as a double would end in 2000.
  // The value for k is spelled as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal, and the minus sign would be applied only afterwards.
  w.beginObject()
      .key("a").integer(1)
      .key("b").beginArray().endArray()
      .key("c").beginObject().endObject()
      .key("d").list(std::nullopt)
      .key("e").list(std::vector<std::string>{"x", "y"})
      .key("f").map(StringMap(std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}))
      .key("g").unsignedInteger(18446744073709551615ULL)
      .key("h").number(0.5)
      .key("i").boolean(false)
      .key("j").null()
      .key("k").integer(-9223372036854775807LL - 1)
      .endObject();
  EXPECT_EQ(*w.finish(),
            R"({"a":1,"b":[],"c":{},"d":null,"e":["x","y"],"f":{"a":"1","b":"2"},)"
            R"("g":18446744073709551615,"h":0.5,"i":false,"j":null,"k":-9223372036854775808})");
}

TEST(JsonWriter, IndentedDocumentHasTwoSpacesAndNoTrailingNewline) {
  Writer w(Writer::Style::indented);
  // Empty containers stay closed on one line; only those with content open a new, deeper level.
  w.beginObject()
      .key("name").string("x")
      .key("empty_list").beginArray().endArray()
      .key("empty_map").beginObject().endObject()
      .key("items").beginArray().integer(1).beginObject().key("k").boolean(true).endObject().endArray()
      .endObject();
  EXPECT_EQ(*w.finish(),
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty_list\": [],\n"
            "  \"empty_map\": {},\n"
            "  \"items\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": true\n"
            "    }\n"
            "  ]\n"
            "}");
}

TEST(JsonWriter, AnyValuesWriteNumbersAsFloatsAndKeysSorted) {
  // Whole doubles come out without a fraction or exponent, so 1e6 is 1000000 and 1 is just 1.
  const Any value = Any::object({{"z", 1}, {"a", Any::array({1.5, "s", nullptr, true})}, {"m", 1e6}});
  EXPECT_EQ(compact(value), R"({"a":[1.5,"s",null,true],"m":1000000,"z":1})");
  Writer w;
  w.map(AnyMap(std::nullopt));
  EXPECT_EQ(*w.finish(), "null");
}

TEST(JsonWriter, NonFiniteNumbersFailTheDocument) {
  struct Case {
    double value;
    std::string message;
  };
  const Case cases[] = {
      {std::nan(""), "json: unsupported value: NaN"},
      {std::numeric_limits<double>::infinity(), "json: unsupported value: +Inf"},
      {-std::numeric_limits<double>::infinity(), "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    Writer w;
    // The bad number does not interrupt the chain. The writer keeps the failure, and finish()
    // returns it in place of the text, so callers need to check only there.
    w.beginArray().number(c.value).endArray();
    auto out = w.finish();
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), c.message);
  }
}

TEST(JsonWriter, TimesAndUuids) {
  Writer w;
  w.beginArray()
      .time(Time::fromUnix(1798262774, 120000000, 3600))
      .time(Time())
      .uuid(Uuid())
      .endArray();
  EXPECT_EQ(*w.finish(),
            R"(["2026-12-26T06:26:14.12+01:00","0001-01-01T00:00:00Z","00000000-0000-0000-0000-000000000000"])");
}

// Only years 0 to 9999, in the time's own offset, can be written.
TEST(JsonWriter, TimesOutsideTheFourDigitYearsFailTheDocument) {
  struct Case {
    std::int64_t unixSeconds;
    std::int32_t offset;
    const char* written;  // nullptr: the document fails
  };
  // The first second of year 0 is -62167219200 and the first of year 10000 is 253402300800, both
  // in UTC. The rows with an offset cross those edges both ways: an hour before year 0 is still
  // written at +01:00, where the local year is 0, while the last hour of 9999 fails there because
  // the local year is already 10000.
  const Case cases[] = {
      {-62167219200, 0, R"(["0000-01-01T00:00:00Z"])"},
      {-62167219201, 0, nullptr},
      {-62167219200 - 3600, 3600, R"(["0000-01-01T00:00:00+01:00"])"},
      {-62167219200, -3600, nullptr},
      {253402300799, 0, R"(["9999-12-31T23:59:59Z"])"},
      {253402300800, 0, nullptr},
      {253402300800 - 3600, 3600, nullptr},
      {253402300800, -60, R"(["9999-12-31T23:59:00-00:01"])"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.beginArray().time(Time::fromUnix(c.unixSeconds, 0, c.offset)).endArray();
    auto written = w.finish();
    if (c.written == nullptr) {
      ASSERT_FALSE(written) << c.unixSeconds;
      EXPECT_EQ(written.error().message(), "Time.MarshalJSON: year outside of range [0,9999]");
    } else {
      ASSERT_TRUE(written) << c.unixSeconds;
      EXPECT_EQ(*written, c.written);
    }
  }
}

TEST(JsonWriter, WrittenTextReadsBack) {
  Writer w;
  const std::string tricky = "line\n<tag> & \"q\" \xE2\x80\xA8 \x01";
  w.beginObject().key("s").string(tricky).key("n").number(0.1).endObject();
  auto doc = parseFirst(*w.finish());
  ASSERT_TRUE(doc);
  ObjectReader r(*doc);
  EXPECT_EQ(r.find("s")->asString(), tricky);
  // Exact comparison is right here: the writer emits the shortest digits that read back as the
  // same double.
  EXPECT_EQ(r.find("n")->asDouble(), 0.1);
}

}  // namespace
}  // namespace ostvane::json
