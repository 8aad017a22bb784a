#include "platform/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/utf8.hpp"

namespace ostvane::text {
namespace {

TEST(FormatFloat, ShortestFormWithExponentBelowMinusFourOrFromSix) {
  struct Case {
    double value;
    const char* want;
  };
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {16, "16"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456, "123456"},        // exponent 5: plain
      {1e6, "1e+06"},            // exponent 6: exponent form
      {1234567, "1.234567e+06"},
      {0.0001, "0.0001"},        // exponent -4: plain
      {0.00001, "1e-05"},        // exponent -5: exponent form
      {0.000123, "0.000123"},
      {1e21, "1e+21"},
      {1e100, "1e+100"},
      {5e-324, "5e-324"},
      {0.1 + 0.2, "0.30000000000000004"},
      {45.67, "45.67"},
      {100, "100"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {HUGE_VAL, "+Inf"},
      {-HUGE_VAL, "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatFloat(c.value), c.want) << c.want;
}

TEST(FormatList, ItemsBetweenBracketsSeparatedByBlanks) {
  EXPECT_EQ(formatList({}), "[]");
  EXPECT_EQ(formatList({"a"}), "[a]");
  EXPECT_EQ(formatList({"nginx", "curl", ""}), "[nginx curl ]");
}

TEST(TrimSpace, UnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  a b  ", "a b"},
      {"\u00a0x\u0085", "x"},            // no-break space and next line
      {"\u3000\u2003x\u2028\u202f", "x"},  // ideographic, em space, line separator, narrow nbsp
      {"\u200bx", "\u200bx"},            // zero-width space is not white space
      {"\xff x \xff", "\xff x \xff"},    // invalid bytes are kept
      {" \xe2\x80", "\xe2\x80"},         // a cut sequence is not white space
      {"\x1c\x1fx\x7f\x0e", "\x1c\x1fx\x7f\x0e"},  // ASCII controls beside the six are kept
      {"\x85x\xa0", "\x85x\xa0"},        // the bytes alone, undecoded, are no space either
      {"\u00e9 \u2003", "\u00e9"},          // a multi-byte letter before multi-byte space
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(Fields, SplitsAroundRunsOfWhiteSpace) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(fields(""), V{});
  EXPECT_EQ(fields(" \t "), V{});
  EXPECT_EQ(fields("  nginx  1.2.3\tamd64\n"), (V{"nginx", "1.2.3", "amd64"}));
  EXPECT_EQ(fields("a\u00a0b\u2009c"), (V{"a", "b", "c"}));
  EXPECT_EQ(fields("\xffz y"), (V{"\xffz", "y"}));
  EXPECT_EQ(fields("\va\fb\rc\x1c" "d"), (V{"a", "b", "c\x1c" "d"}));
  EXPECT_EQ(fields("a\x85" "b \u0085c"), (V{"a\x85" "b", "c"}));  // a stray byte joins, next line splits
  EXPECT_EQ(fields("\u00e9t\u00e9\u3000x"), (V{"\u00e9t\u00e9", "x"}));
  // A broken lead byte before a space character, a sequence cut short, the Ogham space mark.
  EXPECT_EQ(fields("a\xe2\u2009b \xe2\x80"), (V{"a\xe2", "b", "\xe2\x80"}));
  EXPECT_EQ(fields("a\u1680b\u2028c"), (V{"a", "b", "c"}));
}

TEST(Split, KeepsEveryPieceAndSplitsCharactersWithoutSeparator) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split("", ","), V{""});
  EXPECT_EQ(split("a,b,,c,", ","), (V{"a", "b", "", "c", ""}));
  EXPECT_EQ(split("a::b", "::"), (V{"a", "b"}));
  EXPECT_EQ(split("no separator", ";"), V{"no separator"});
  EXPECT_EQ(split("aé\xff", ""), (V{"a", "é", "\xff"}));
}

TEST(Contains, IsExact) {
  const std::vector<std::string> list{"-y", "--yes"};
  EXPECT_TRUE(contains(list, "-y"));
  EXPECT_TRUE(contains(list, "--yes"));
  EXPECT_FALSE(contains(list, "-Y"));
  EXPECT_FALSE(contains(list, "-y "));
  EXPECT_FALSE(contains(list, "-"));
  EXPECT_FALSE(contains({}, ""));
}

TEST(IsSpace, AcceptsExactlyUnicodeWhiteSpace) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00a0', U'\u1680',
                     U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(isSpace(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'\0', U'a', U'\u001c', U'\u200b', U'\u180e', U'\ufeff', U'\u1fff', U'\u200c'}) {
    EXPECT_FALSE(isSpace(c)) << static_cast<unsigned>(c);
  }
}

TEST(ParseFloat, AcceptsDecimalHexadecimalInfinityAndNaN) {
  struct Case {
    const char* in;
    double want;
  };
  const Case cases[] = {
      {"0", 0},         {"1.5", 1.5},         {"+1.5", 1.5},       {"-2", -2},
      {".5", 0.5},      {"5.", 5},            {"1e3", 1000},       {"1E-2", 0.01},
      {"1e+2", 100},    {"0x1p-2", 0.25},     {"0X1.8P1", 3},      {"-0x.8p1", -1},
      {"inf", HUGE_VAL}, {"+Inf", HUGE_VAL},  {"-Infinity", -HUGE_VAL}, {"INFINITY", HUGE_VAL},
      {"1e400", HUGE_VAL}, {"-1e400", -HUGE_VAL}, {"1e-400", 0},
      {"0.30000000000000004", 0.1 + 0.2},
  };
  for (const Case& c : cases) {
    auto got = parseFloat(c.in);
    ASSERT_TRUE(got.has_value()) << c.in;
    EXPECT_EQ(*got, c.want) << c.in;
  }
  for (const char* nan : {"nan", "NaN", "NAN"}) {
    auto got = parseFloat(nan);
    ASSERT_TRUE(got.has_value()) << nan;
    EXPECT_TRUE(std::isnan(*got));
  }
}

TEST(ParseFloat, RefusesPartialAndForeignForms) {
  for (const char* in : {"", "+", "-", ".", "e5", "1e", "1e+", "1.2.3", " 1", "1 ", "1_000", "0x",
                         "0x1", "0x1.8", "0x1p", "inf ", "infin", "+nan", "-nan", "nan(1)", "1f",
                         "++1", "+-1", "0b101", "١"}) {
    EXPECT_FALSE(parseFloat(in).has_value()) << in;
  }
}

TEST(ParseInt, DecimalWithOptionalSign) {
  EXPECT_EQ(parseInt("0"), 0);
  EXPECT_EQ(parseInt("+42"), 42);
  EXPECT_EQ(parseInt("-42"), -42);
  EXPECT_EQ(parseInt("007"), 7);
  EXPECT_EQ(parseInt("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(parseInt("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* in : {"", "+", "-", "+-1", "1.0", " 1", "1 ", "0x10", "9223372036854775808", "1_0"}) {
    EXPECT_FALSE(parseInt(in).has_value()) << in;
  }
}

TEST(Quote, EscapesQuotesControlsAndInvalidBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"dnf", R"("dnf")"},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\0\x1b", 2), R"("\x00\x1b")"},
      {"é✓", "\"é✓\""},
      {"\xff\xe2\x80", R"("\xff\xe2\x80")"},
      {"\x7f\u0085\u009b\u00a0", "\"\\x7f\\u0085\\u009b\u00a0\""},  // DEL and C1 escaped, U+00A0 printable
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want);
}

TEST(EscapeControls, ControlsVisiblePrintableByteForByte) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      // Printable ASCII stays, quotes and backslashes included.
      {" !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~", " !\"#$%&'()*+,-./09:;<=>?@AZ[\\]^_`az{|}~"},
      // Valid UTF-8 of every length stays: our own markers, U+00A0 (just past C1), U+FEFF,
      // the variation selector of "⚠️" and a four-byte emoji.
      {"✓ é \u00a0 \ufeff ⚠️ 🚩 🔄", "✓ é \u00a0 \ufeff ⚠️ 🚩 🔄"},
      // The named escapes.
      {"\a\b\t\n\v\f\r", R"(\a\b\t\n\v\f\r)"},
      // Every other C0 control, and DEL, as \xNN.
      {std::string("\0\x01\x1b[1A\x1f\x7f", 8), R"(\x00\x01\x1b[1A\x1f\x7f)"},
      // C1 controls encoded in UTF-8: first, CSI, NEL and last.
      {"\u0080 \u009b2J \u0085 \u009f", R"(\u0080 \u009b2J \u0085 \u009f)"},
      // Invalid UTF-8, each bad byte alone: a lone continuation byte (0x9b is CSI to a terminal in
      // an 8-bit locale), a cut sequence, an overlong ESC, a surrogate, a byte never used.
      {"\x9b[2J", R"(\x9b[2J)"},
      {"\xe2\x9c", R"(\xe2\x9c)"},
      {"\xc0\x9b", R"(\xc0\x9b)"},
      {"\xed\xa0\x80", R"(\xed\xa0\x80)"},
      {"a\xff" "b", R"(a\xffb)"},
      // A forged log line.
      {"c1\n2026/01/01 00:00:00 forged", R"(c1\n2026/01/01 00:00:00 forged)"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(escapeControls(in), want) << quote(in);
    std::string appended = "kept ";
    appendEscaped(appended, in);
    EXPECT_EQ(appended, "kept " + want);
  }
}

// What is left after the escape: no byte a terminal reads as a control, all of it valid UTF-8.
TEST(EscapeControls, EveryByteAndPairLeavesNoControl) {
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) {
      const std::string in{static_cast<char>(a), static_cast<char>(b)};
      const std::string out = escapeControls(in);
      for (std::size_t i = 0; i < out.size(); ++i) {
        const auto c = static_cast<unsigned char>(out[i]);
        ASSERT_TRUE(c >= 0x20 && c != 0x7f) << quote(in);
        if (c == 0xc2 && i + 1 < out.size()) {
          ASSERT_GE(static_cast<unsigned char>(out[i + 1]), 0xa0) << quote(in);
        }
      }
      ASSERT_TRUE(utf8::isValid(out)) << quote(in);
    }
  }
}

TEST(CaseMapping, ASCIIOnly) {
  EXPECT_EQ(toLower("DNF Apt-Get É"), "dnf apt-get É");
  EXPECT_EQ(toUpper("critical é"), "CRITICAL é");
}

TEST(EqualFold, IgnoresTheCaseOfASCIILettersOnly) {
  EXPECT_TRUE(equalFold("Content-Type", "content-TYPE"));
  EXPECT_TRUE(equalFold("", ""));
  EXPECT_FALSE(equalFold("Accept", "Accept-"));
  EXPECT_FALSE(equalFold("Accept", "Accepu"));
  // Only A-Z fold: "@" and "`" sit next to the letters, and other letters stay as they are.
  EXPECT_FALSE(equalFold("@", "`"));
  EXPECT_FALSE(equalFold("É", "é"));
}

TEST(Join, SeparatorBetweenEachTwoItems) {
  EXPECT_EQ(join({}, ", "), "");
  EXPECT_EQ(join({""}, ", "), "");
  EXPECT_EQ(join({"a", "b"}, ""), "ab");
  EXPECT_EQ(join({"/web"}, ", "), "/web");
  EXPECT_EQ(join({"/web", "/db", "/cache"}, ", "), "/web, /db, /cache");
  // Empty items keep their separators.
  EXPECT_EQ(join({"", "b", ""}, ";"), ";b;");
}

}  // namespace
}  // namespace ostvane::text
